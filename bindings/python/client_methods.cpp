// The 45 methods of PyZephClient. Each binds and converts its arguments on
// the calling thread, runs one ZephClient operation on a worker thread (all
// but has_node) and maps the outcome: a value to its Python form, a
// ZephError to RuntimeError with the error's debug text, a fault on the
// worker to RuntimeError "Thread panicked".
//
// The methods are described once, in client_method_table: name, operation,
// parameters and docstring. The entries, their PyMethodDefs and the text
// signatures at the head of the docstrings are all made from it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "bindings/python/binder.hpp"
#include "bindings/python/builtins.hpp"
#include "bindings/python/classes.hpp"
#include "bindings/python/guard.hpp"
#include "bindings/python/py_ref.hpp"
#include "bindings/python/worker.hpp"
#include "ffi/internal_fault.hpp"

namespace zephlar::python {
namespace {

using ffi::ZephClient;
using ffi::ZephResult;

template <class F>
PyCFunction entry(F function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

ClientObject* as_client(PyObject* self) {
  if (!is_instance(self, ClassId::client)) {
    raise_cannot_convert(self, class_name(ClassId::client));
    return nullptr;
  }
  return reinterpret_cast<ClientObject*>(self);
}

PyObject* to_python(bool value) { return PyBool_FromLong(value ? 1 : 0); }
PyObject* to_python(std::string&& text) {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}
PyObject* to_python(std::uint64_t&& value) { return PyLong_FromLongLong(static_cast<long long>(value)); }
PyObject* to_python(std::shared_ptr<ffi::QuoteStream>&& stream) {
  PyObject* object = wrap_stream(std::move(stream));
  if (object == nullptr) {
    // The allocator's error becomes an internal fault of this call.
    PyErr_Clear();
    throw ffi::InternalFault("failed to create the PyQuoteStream object");
  }
  return object;
}
template <class T>
PyObject* to_python(ZephResult<T>&& result) {
  if (!result) {
    raise(builtins().runtime_error, result.error().debug());
    return nullptr;
  }
  return to_python(std::move(result).value());
}

// Steps 5 to 8 of the blocking-call pattern: `operation` gets the worker's
// own share of the client.
template <class Operation>
PyObject* call_on_worker(ClientObject* object, Operation operation) {
  using Outcome = std::invoke_result_t<Operation&, const ZephClient&>;
  auto outcome = run_on_worker<Outcome>(
      [client = object->client, operation = std::move(operation)]() mutable { return operation(*client); });
  if (outcome.panicked()) {
    raise(builtins().runtime_error, "Thread panicked");
    return nullptr;
  }
  return to_python(std::move(*outcome.value));
}

// ---- Text signatures -------------------------------------------------------

// Appends to a buffer, or only counts without one, so that one pass sizes a
// text and the next writes it, both at compile time.
class TextWriter {
 public:
  constexpr explicit TextWriter(char* out = nullptr) noexcept : out_(out) {}
  constexpr void append(std::string_view text) noexcept {
    for (const char c : text) put(c);
  }
  constexpr void append(std::int32_t value) noexcept {
    if (value < 0) put('-');
    const std::int64_t magnitude = value < 0 ? -std::int64_t{value} : value;
    std::int64_t scale = 1;
    while (scale * 10 <= magnitude) scale *= 10;
    for (; scale > 0; scale /= 10) put(static_cast<char>('0' + magnitude / scale % 10));
  }
  constexpr std::size_t size() const noexcept { return size_; }

 private:
  constexpr void put(char c) noexcept {
    if (out_ != nullptr) out_[size_] = c;
    ++size_;
  }
  char* out_;
  std::size_t size_ = 0;
};

// ---- Parameters ------------------------------------------------------------

// A parameter: its name; whether it may be left out, and then the default
// the text signature shows (write_default); the value its argument is
// converted to on the calling thread (starting from `initial()`, which a
// left-out argument keeps); and what the ZephClient operation is passed.
// Absent and None give no value for the parameters whose default is None.

struct Text {
  std::string_view name;
  static constexpr bool required = true;
  static std::string initial() { return {}; }
  static bool convert(PyObject* object, std::string& out) { return to_text(object, out); }
  static std::string_view pass(const std::string& value) noexcept { return value; }
};

struct OptionalText {
  std::string_view name;
  static constexpr bool required = false;
  static constexpr void write_default(TextWriter& out) noexcept { out.append("None"); }
  static std::optional<std::string> initial() { return std::nullopt; }
  static bool convert(PyObject* object, std::optional<std::string>& out) { return to_optional_text(object, out); }
  static std::optional<std::string_view> pass(const std::optional<std::string>& value) noexcept {
    if (!value) return std::nullopt;
    return *value;
  }
};

// An amount in the smallest unit: a signed 64-bit integer passed on with the
// same bits.
struct Amount {
  std::string_view name;
  static constexpr bool required = true;
  static std::int64_t initial() noexcept { return 0; }
  static bool convert(PyObject* object, std::int64_t& out) { return to_i64(object, out); }
  static std::uint64_t pass(std::int64_t value) noexcept { return static_cast<std::uint64_t>(value); }
};

struct OptionalAmount {
  std::string_view name;
  static constexpr bool required = false;
  static constexpr void write_default(TextWriter& out) noexcept { out.append("None"); }
  static std::optional<std::int64_t> initial() noexcept { return std::nullopt; }
  static bool convert(PyObject* object, std::optional<std::int64_t>& out) { return to_optional_i64(object, out); }
  static std::optional<std::uint64_t> pass(const std::optional<std::int64_t>& value) noexcept {
    if (!value) return std::nullopt;
    return static_cast<std::uint64_t>(*value);
  }
};

// A count of the order history: a signed 32-bit integer passed on with the
// same bits, `fallback` when left out.
struct Count {
  std::string_view name;
  std::int32_t fallback;
  static constexpr bool required = false;
  constexpr void write_default(TextWriter& out) const noexcept { out.append(fallback); }
  std::int32_t initial() const noexcept { return fallback; }
  static bool convert(PyObject* object, std::int32_t& out) { return object == nullptr || to_i32(object, out); }
  static std::uint32_t pass(std::int32_t value) noexcept { return static_cast<std::uint32_t>(value); }
};

struct Seconds {
  std::string_view name;
  static constexpr bool required = true;
  static double initial() noexcept { return 0; }
  static bool convert(PyObject* object, double& out) { return to_f64(object, out); }
  static double pass(double value) noexcept { return value; }
};

struct Flag {
  std::string_view name;
  static constexpr bool required = true;
  static bool initial() noexcept { return false; }
  static bool convert(PyObject* object, bool& out) { return to_exact_bool(object, out); }
  static bool pass(bool value) noexcept { return value; }
};

// ---- The methods -----------------------------------------------------------

template <class Operation, class... Parameters>
struct Method {
  constexpr Method(const char* name, Operation operation, const char* doc, Parameters... parameters)
      : name(name), operation(operation), doc(doc), parameters(parameters...) {}

  const char* name;
  Operation operation;  // a ZephClient member
  const char* doc;      // the docstring after the text signature
  std::tuple<Parameters...> parameters;
};

// In the order the class lists them. An operation that cannot fail (has_node)
// answers from the client's configuration and runs on the calling thread.
constexpr std::tuple client_method_table{
    Method{"has_node", &ZephClient::has_node, ""},
    Method{"list_assets", &ZephClient::list_assets,
           "List all available assets - runs on blocking thread to avoid runtime nesting"},
    Method{"list_pairs", &ZephClient::list_pairs,
           "List all available trading pairs - runs on blocking thread to avoid runtime nesting"},
    Method{"get_quote_by_pair", &ZephClient::get_quote_by_pair,
           "Get a quote by trading pair ticker - runs on blocking thread", Text{"ticker"},
           OptionalAmount{"from_amount"}, OptionalAmount{"to_amount"}},
    Method{"get_node_info", &ZephClient::get_node_info, "Get node information"},
    Method{"get_swap_status", &ZephClient::get_swap_status, "Get swap status by payment hash", Text{"payment_hash"}},
    Method{"wait_for_swap_completion", &ZephClient::wait_for_swap_completion, "Wait for swap completion",
           Text{"payment_hash"}, Seconds{"timeout_secs"}, Seconds{"poll_interval_secs"}},
    Method{"get_swap_order_status", &ZephClient::get_swap_order_status, "Get swap order status", Text{"order_id"}},
    Method{"get_order_history", &ZephClient::get_order_history, "Get order history", OptionalText{"status"},
           Count{"limit", 10}, Count{"skip", 0}},
    Method{"get_order_analytics", &ZephClient::get_order_analytics, "Get order analytics"},
    Method{"swap_order_rate_decision", &ZephClient::swap_order_rate_decision, "Submit rate decision for a swap order",
           Text{"order_id"}, Flag{"accept"}},
    Method{"get_lsp_info", &ZephClient::get_lsp_info, "Get LSP information"},
    Method{"get_lsp_network_info", &ZephClient::get_lsp_network_info, "Get LSP network information"},
    Method{"get_lsp_order", &ZephClient::get_lsp_order, "Get an LSPS1 order", Text{"order_id"}},
    Method{"estimate_lsp_fees", &ZephClient::estimate_lsp_fees, "Estimate fees for an LSPS1 order",
           Amount{"channel_size"}},
    Method{"get_rgb_node_info", &ZephClient::get_rgb_node_info, "Get RGB node information"},
    Method{"list_channels", &ZephClient::list_channels, "List channels"},
    Method{"list_peers", &ZephClient::list_peers, "List peers"},
    Method{"connect_peer", &ZephClient::connect_peer, "Connect to a peer", Text{"request_json"}},
    Method{"list_node_assets", &ZephClient::list_node_assets, "List node assets"},
    Method{"get_asset_balance", &ZephClient::get_asset_balance, "Get asset balance", Text{"asset_id"}},
    Method{"get_onchain_address", &ZephClient::get_onchain_address, "Get onchain address"},
    Method{"get_btc_balance", &ZephClient::get_btc_balance, "Get BTC balance"},
    Method{"whitelist_trade", &ZephClient::whitelist_trade, "Whitelist a trade", Text{"swapstring"}},
    Method{"decode_ln_invoice", &ZephClient::decode_ln_invoice, "Decode a Lightning invoice", Text{"invoice"}},
    Method{"list_payments", &ZephClient::list_payments, "List payments"},
    Method{"init_wallet", &ZephClient::init_wallet, "Initialize wallet", Text{"password"}},
    Method{"unlock_wallet", &ZephClient::unlock_wallet, "Unlock wallet", Text{"password"}},
    Method{"lock_wallet", &ZephClient::lock_wallet, "Lock wallet"},
    Method{"get_asset_by_ticker", &ZephClient::get_asset_by_ticker,
           "Get an asset by its ticker (e.g., \"BTC\", \"USDT\")", Text{"ticker"}},
    Method{"get_quote_by_assets", &ZephClient::get_quote_by_assets,
           "Get a quote by asset tickers (e.g., \"BTC\", \"USDT\")", Text{"from_ticker"}, Text{"to_ticker"},
           OptionalAmount{"from_amount"}, OptionalAmount{"to_amount"}},
    Method{"complete_swap_from_quote", &ZephClient::complete_swap_from_quote,
           "Complete a swap using a quote JSON string", Text{"quote_json"}},
    Method{"create_order", &ZephClient::create_order, "Create a new LSPS1 order (LEGACY)", Text{"request_json"}},
    Method{"create_swap_order", &ZephClient::create_swap_order, "Create a new swap order (LEGACY)",
           Text{"request_json"}},
    Method{"init_maker_swap", &ZephClient::init_maker_swap, "Initialize a maker swap (LEGACY)", Text{"request_json"}},
    Method{"execute_maker_swap", &ZephClient::execute_maker_swap, "Execute a maker swap (LEGACY)",
           Text{"request_json"}},
    Method{"retry_delivery", &ZephClient::retry_delivery, "Retry asset delivery for an order (LEGACY)",
           Text{"order_id"}},
    Method{"get_pair_by_ticker", &ZephClient::get_pair_by_ticker, "Get a trading pair by ticker (e.g., \"BTC/USDT\")",
           Text{"ticker"}},
    Method{"list_active_assets", &ZephClient::list_active_assets, "List only active assets"},
    Method{"list_active_pairs", &ZephClient::list_active_pairs, "List only active trading pairs"},
    Method{"estimate_swap_fees", &ZephClient::estimate_swap_fees, "Estimate swap fees for a given pair and amount",
           Text{"ticker"}, Amount{"amount"}},
    Method{"get_best_quote", &ZephClient::get_best_quote, "Get the best quote by trying multiple layers",
           Text{"ticker"}, OptionalAmount{"from_amount"}, OptionalAmount{"to_amount"}},
    Method{"find_asset_by_ticker", &ZephClient::find_asset_by_ticker, "Find an asset by ticker", Text{"ticker"}},
    Method{"find_pair_by_ticker", &ZephClient::find_pair_by_ticker, "Find a trading pair by ticker", Text{"ticker"}},
    Method{"create_quote_stream", &ZephClient::create_quote_stream,
           "Create a real-time quote stream for a trading pair\nThe pair_ticker should be in format \"BTC/USDT\"",
           Text{"pair_ticker"}},
};

constexpr std::size_t method_count = std::tuple_size_v<decltype(client_method_table)>;

template <std::size_t I>
constexpr const auto& method = std::get<I>(client_method_table);

template <std::size_t I>
constexpr std::size_t parameter_count = std::tuple_size_v<decltype(method<I>.parameters)>;

// The number of leading parameters that may not be left out.
template <std::size_t I>
constexpr std::size_t required_count = std::apply(
    [](const auto&... parameters) {
      std::size_t count = 0;
      bool leading = true;
      ((leading = leading && parameters.required, count += leading ? 1 : 0), ...);
      return count;
    },
    method<I>.parameters);

template <class Parameter>
constexpr void write_parameter(const Parameter& parameter, TextWriter& out) noexcept {
  out.append(", ");
  out.append(parameter.name);
  if constexpr (!Parameter::required) {
    out.append("=");
    parameter.write_default(out);
  }
}

// "name($self, a, b=None)\n--\n\n" and the docstring: the interpreter takes
// the head as the text signature.
template <class M>
constexpr void write_doc(const M& m, TextWriter& out) noexcept {
  out.append(m.name);
  out.append("($self");
  std::apply([&](const auto&... parameters) { (write_parameter(parameters, out), ...); }, m.parameters);
  out.append(")\n--\n\n");
  out.append(m.doc);
}

template <std::size_t I>
constexpr auto doc_text = [] {
  constexpr std::size_t size = [] {
    TextWriter counter;
    write_doc(method<I>, counter);
    return counter.size();
  }();
  std::array<char, size + 1> text{};
  TextWriter writer(text.data());
  write_doc(method<I>, writer);
  return text;
}();

// ---- Entries ---------------------------------------------------------------

template <std::size_t I>
PyObject* call_without_arguments(PyObject* self, PyObject*) noexcept {
  return guarded([&]() -> PyObject* {
    ClientObject* object = as_client(self);
    if (object == nullptr) return nullptr;
    if constexpr (std::is_nothrow_invocable_v<decltype(method<I>.operation), const ZephClient&>) {
      return to_python(std::invoke(method<I>.operation, *object->client));
    } else {
      return call_on_worker(object, [](const ZephClient& client) { return std::invoke(method<I>.operation, client); });
    }
  });
}

// Binds the arguments, checks the instance, converts each argument in order
// (a TypeError naming the parameter), then runs the operation on the worker.
template <std::size_t I, std::size_t... K>
PyObject* bind_and_call(PyObject* self, PyObject* args, PyObject* kwargs, std::index_sequence<K...>) {
  static const Signature signature{
      "PyZephClient", method<I>.name, {std::get<K>(method<I>.parameters).name...}, required_count<I>};
  std::vector<PyObject*> slots;
  if (!bind_arguments(signature, args, kwargs, slots)) return nullptr;
  ClientObject* object = as_client(self);
  if (object == nullptr) return nullptr;
  std::tuple values{std::get<K>(method<I>.parameters).initial()...};
  const bool converted = (name_argument(std::get<K>(method<I>.parameters).convert(slots[K], std::get<K>(values)),
                                        std::get<K>(method<I>.parameters).name) &&
                          ...);
  if (!converted) return nullptr;
  return call_on_worker(object, [values = std::move(values)](const ZephClient& client) {
    return std::invoke(method<I>.operation, client, std::get<K>(method<I>.parameters).pass(std::get<K>(values))...);
  });
}

template <std::size_t I>
PyObject* call_with_arguments(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&]() -> PyObject* {
    return bind_and_call<I>(self, args, kwargs, std::make_index_sequence<parameter_count<I>>{});
  });
}

template <std::size_t I>
PyMethodDef definition() noexcept {
  if constexpr (parameter_count<I> == 0) {
    return {method<I>.name, entry(call_without_arguments<I>), METH_NOARGS, doc_text<I>.data()};
  } else {
    return {method<I>.name, entry(call_with_arguments<I>), METH_VARARGS | METH_KEYWORDS, doc_text<I>.data()};
  }
}

template <std::size_t... I>
std::array<PyMethodDef, sizeof...(I) + 1> definitions(std::index_sequence<I...>) noexcept {
  return {{definition<I>()..., {nullptr, nullptr, 0, nullptr}}};
}

std::array<PyMethodDef, method_count + 1> client_method_defs = definitions(std::make_index_sequence<method_count>{});

}  // namespace

PyMethodDef* client_methods() noexcept { return client_method_defs.data(); }

}  // namespace zephlar::python
