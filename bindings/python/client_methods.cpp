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
#include "bindings/python/callable.hpp"
#include "bindings/python/classes.hpp"
#include "bindings/python/guard.hpp"
#include "bindings/python/py_ref.hpp"
#include "bindings/python/worker.hpp"
#include "ffi/internal_fault.hpp"

namespace zephlar::python {
namespace {

using ffi::ZephClient;
using ffi::ZephResult;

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

// ---- Parameters ------------------------------------------------------------

// An amount in the smallest unit: a signed 64-bit integer.
using Amount = Required<std::int64_t, to_i64>;
using OptionalAmount = NoneByDefault<std::int64_t, to_optional_i64>;
// A count of the order history, with its default.
using Count = WithDefault<std::int32_t, to_i32>;
using Seconds = Required<double, to_f64>;
using Flag = Required<bool, to_exact_bool>;

// What a ZephClient operation is passed for a converted value: texts as
// views, and signed integers with the same bits as the unsigned types the
// operations take.
std::string_view pass(const std::string& value) noexcept { return value; }
std::optional<std::string_view> pass(const std::optional<std::string>& value) noexcept {
  if (!value) return std::nullopt;
  return *value;
}
std::uint64_t pass(std::int64_t value) noexcept { return static_cast<std::uint64_t>(value); }
std::optional<std::uint64_t> pass(const std::optional<std::int64_t>& value) noexcept {
  if (!value) return std::nullopt;
  return static_cast<std::uint64_t>(*value);
}
std::uint32_t pass(std::int32_t value) noexcept { return static_cast<std::uint32_t>(value); }
double pass(double value) noexcept { return value; }
bool pass(bool value) noexcept { return value; }

// ---- The methods -----------------------------------------------------------

template <class Operation, class... Parameters>
struct Method : Callable<Parameters...> {
  constexpr Method(const char* name, Operation operation, const char* doc, Parameters... parameters)
      : Callable<Parameters...>("PyZephClient", name, doc, parameters...), operation(operation) {}

  Operation operation;  // a ZephClient member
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

// A copy of each entry, a whole object of its own, so that it can be the
// template argument of the description's helpers.
template <std::size_t I>
constexpr auto method = std::get<I>(client_method_table);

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
template <std::size_t I>
PyObject* call_with_arguments(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&]() -> PyObject* {
    std::vector<PyObject*> slots;
    if (!bind_arguments(signature_of<method<I>>(), args, kwargs, slots)) return nullptr;
    ClientObject* object = as_client(self);
    if (object == nullptr) return nullptr;
    auto values = convert_arguments(method<I>, slots);
    if (!values) return nullptr;
    return call_on_worker(object, [values = std::move(*values)](const ZephClient& client) {
      return std::apply([&](const auto&... value) { return std::invoke(method<I>.operation, client, pass(value)...); },
                        values);
    });
  });
}

template <std::size_t I>
PyMethodDef definition() noexcept {
  if constexpr (parameter_count<method<I>> == 0) {
    return method_def<method<I>>(entry(call_without_arguments<I>));
  } else {
    return method_def<method<I>>(entry(call_with_arguments<I>));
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
