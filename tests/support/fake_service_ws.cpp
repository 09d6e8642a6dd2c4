/*
 * Serves the live quote stream over a connection whose WebSocket upgrade request has already been
 * read, with one template body for plain TCP and TLS. quote_stream_upgrade rebuilds a Beast
 * upgrade request from a recorded request; serve_quote_stream answers the handshake and reads the
 * first message. Under the shared mutex it records that message and takes the next scripted
 * session. A scripted session sends its texts and then reads to the end. Otherwise
 * read_subscription turns the message into a quote route body and quotes go out every 200 ms while
 * a reader waits for the client, or a refusal gets one error message and a policy close.
 */
#include "tests/support/fake_service_ws.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/json/json.hpp"

namespace zephlar::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// Completion token that hands errors back in a tuple instead of throwing, so every failure below
// ends the coroutine with co_return.
constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);
// Pause between quotes; the first quote goes out at once, because the timer starts only after each
// write.
constexpr auto quote_interval = std::chrono::milliseconds(200);

struct StreamedPair {
  std::string_view id;
  std::string_view quote_asset_id;
};

// The pairs of the data set (fake_service_routes.hpp).
constexpr StreamedPair streamed_pairs[] = {
    {"BTC/USDT", fake_data::usdt_asset_id},
    {"BTC/XAUT", fake_data::xaut_asset_id},
};

// Exactly one member is non-empty: quote_request on success, refusal otherwise, and serve_session
// picks its path by quote_request.empty().
struct Subscription {
  std::string quote_request;  // the body for the quote route
  std::string refusal;        // why there is none, when it is empty
};

// What a first message asks for.
Subscription read_subscription(std::string_view message) {
  // Text that is not JSON or not an object, a type other than the string "subscribe", or a data
  // that is not an object all leave pair null, so they share one refusal.
  auto parsed = json::read_json<json::JsonValue>(message, json::Source::response_body);
  const auto* object = parsed ? parsed->get_if<json::JsonValue::Object>() : nullptr;
  const json::JsonValue* pair = nullptr;
  if (object != nullptr) {
    const auto type = object->find("type");
    const auto data = object->find("data");
    const bool subscribe = type != object->end() && type->second.get_if<std::string>() != nullptr &&
                           *type->second.get_if<std::string>() == "subscribe";
    const auto* data_object = data == object->end() ? nullptr : data->second.get_if<json::JsonValue::Object>();
    if (subscribe && data_object != nullptr) {
      const auto id = data_object->find("pair_id");
      if (id != data_object->end()) pair = &id->second;
    }
  }
  // A pair_id that is present but not a string is refused the same way.
  const auto* pair_id = pair == nullptr ? nullptr : pair->get_if<std::string>();
  if (pair_id == nullptr) return {{}, "Expected {\"type\":\"subscribe\",\"data\":{\"pair_id\":...}}"};
  for (const StreamedPair& p : streamed_pairs) {
    if (p.id != *pair_id) continue;
    // The amount and layers are fixed: 100000 of the BTC asset over BTC_LN into the pair's quote
    // asset over RGB_LN, whatever else the subscription holds.
    std::string body = R"({"from_asset":{"asset_id":")";
    body += fake_data::btc_asset_id;
    body += R"(","layer":"BTC_LN","amount":100000},"to_asset":{"asset_id":")";
    body += p.quote_asset_id;
    body += R"(","layer":"RGB_LN"}})";
    return {std::move(body), {}};
  }
  // For example pair_id "ETH/USDT" gets the refusal "Unknown trading pair: ETH/USDT".
  return {{}, "Unknown trading pair: " + *pair_id};
}

// Asks the default quote route afresh on each turn, so every message carries a new answer; the
// route's body is spliced in as raw JSON. The loop ends on a failed write or a failed wait, which
// is also how cancellation by the || below arrives.
template <class Ws>
asio::awaitable<void> send_quotes(Ws& ws, DefaultRoutes& routes, const std::string& quote_request) {
  asio::steady_timer timer(ws.get_executor());
  for (;;) {
    const RouteAnswer quote = routes.answer("POST", "/api/v1/market/quote", {}, quote_request);
    const std::string message = R"({"type":"quote","data":)" + quote.body + "}";
    auto [ec, n] = co_await ws.async_write(asio::buffer(message), nothrow);
    if (ec) co_return;
    timer.expires_after(quote_interval);
    auto [waited] = co_await timer.async_wait(nothrow);
    if (waited) co_return;
  }
}

// Reads (answering pings and the close message) until the client closes or
// goes.
template <class Ws>
asio::awaitable<void> read_to_end(Ws& ws) {
  // Cleared before each read so that dropped messages do not pile up; an error from the read
  // (close, reset, cancellation) is the only way out.
  beast::flat_buffer buffer;
  for (;;) {
    buffer.clear();
    auto [ec, n] = co_await ws.async_read(buffer, nothrow);
    if (ec) co_return;
  }
}

// The two serve_quote_stream overloads instantiate this for a plain socket and for a TLS stream.
template <class Stream>
asio::awaitable<void> serve_session(Stream& stream, const UpgradeRequest& upgrade, QuoteStreamShared& shared) {
  // The stream only borrows the connection, which stays its caller's.
  websocket::stream<Stream&> ws(stream);
  // Answers the upgrade request that was already read; a failed handshake ends the session without
  // any message.
  auto [ec] = co_await ws.async_accept(upgrade, nothrow);
  if (ec) co_return;
  beast::flat_buffer buffer;
  std::size_t n = 0;
  std::tie(ec, n) = co_await ws.async_read(buffer, nothrow);
  if (ec) co_return;
  std::string first = beast::buffers_to_string(buffer.data());
  const Subscription subscription = read_subscription(first);
  std::optional<std::vector<std::string>> scripted;
  {
    // The first message is recorded before it is judged, so refused and scripted sessions show up
    // in the subscriptions too; the lock is never held across an await.
    const std::lock_guard lock(shared.mutex);
    shared.subscriptions.push_back(std::move(first));
    if (!shared.scripts.empty()) {
      scripted = std::move(shared.scripts.front());
      shared.scripts.pop_front();
    }
  }

  // Every message of the session goes out as a text frame.
  ws.text(true);
  if (scripted) {
    for (const std::string& message : *scripted) {
      std::tie(ec, n) = co_await ws.async_write(asio::buffer(message), nothrow);
      if (ec) co_return;
    }
    // Nothing more is sent; reading keeps the connection open and answers pings and the close
    // message until the client goes.
    co_await read_to_end(ws);
    co_return;
  }
  // Refusal: the detail is escaped by json::Writer, then a close with the policy_error code
  // follows; the close's result is not checked because the session ends either way.
  if (subscription.quote_request.empty()) {
    std::string message = R"({"type":"error","data":{"detail":)";
    json::Writer(message).string(subscription.refusal);
    message += "}}";
    std::tie(ec, n) = co_await ws.async_write(asio::buffer(message), nothrow);
    if (ec) co_return;
    const websocket::close_reason reason(websocket::close_code::policy_error);
    std::tie(ec) = co_await ws.async_close(reason, nothrow);
    co_return;
  }
  // Whichever ends first cancels the other: a client that closes stops the
  // quotes, a failed write stops the reading.
  auto sending = send_quotes(ws, shared.routes, subscription.quote_request);
  auto reading = read_to_end(ws);
  co_await (std::move(sending) || std::move(reading));
}

}  // namespace

// Only path "/ws" qualifies, with any query kept in the target. Method, version and headers are
// copied as recorded, so Beast's is_upgrade can check the GET method, the version and the
// Connection and Upgrade headers.
std::optional<UpgradeRequest> quote_stream_upgrade(const RecordedRequest& request, unsigned version) {
  if (request.path() != "/ws") return std::nullopt;
  UpgradeRequest upgrade;
  upgrade.method_string(request.method);
  upgrade.target(request.target);
  upgrade.version(version);
  for (const auto& [name, value] : request.headers) upgrade.insert(name, value);
  if (!websocket::is_upgrade(upgrade)) return std::nullopt;
  return upgrade;
}

asio::awaitable<void> serve_quote_stream(tcp::socket& stream, const UpgradeRequest& upgrade,
                                         QuoteStreamShared& shared) {
  co_await serve_session(stream, upgrade, shared);
}

asio::awaitable<void> serve_quote_stream(asio::ssl::stream<tcp::socket>& stream, const UpgradeRequest& upgrade,
                                         QuoteStreamShared& shared) {
  co_await serve_session(stream, upgrade, shared);
}

}  // namespace zephlar::testing
