// The quote stream end to end: QuoteStream and its socket task against the
// loopback WebSocket server (and once against the fake service's own
// stream), the channel between them, and the pure pieces (URL derivation,
// subscribe message, quote texts).
#include "ffi/quote_stream.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/http/test_roots.hpp"
#include "core/json/json.hpp"
#include "ffi/internal_fault.hpp"
#include "ffi/quote_channel.hpp"
#include "ffi/quote_socket.hpp"
#include "ffi/runtime.hpp"
#include "ffi/seconds.hpp"
#include "ffi/zeph_client.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/fake_service_routes.hpp"
#include "tests/support/fake_service_tls.hpp"
#include "tests/support/polling.hpp"
#include "tests/support/test_clients.hpp"
#include "tests/support/ws_raw_peer.hpp"
#include "tests/support/ws_server.hpp"

namespace zephlar::ffi {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using namespace std::string_view_literals;
using testing::eventually;
using testing::RawPeerConnection;
using testing::RawPeerScript;
using testing::RawWsPeer;
using testing::WsAction;
using testing::WsConnection;
using testing::WsEnd;
using testing::WsServer;
using testing::WsServerOptions;
using Clock = std::chrono::steady_clock;

// A quote message whose quote text is {"n":I}.
std::string quote(int i) { return R"({"type":"quote","data":{"n":)" + std::to_string(i) + "}}"; }
// The text recv is expected to hand back for quote(i): the message's data re-serialized on its
// own. For example, quote(3) carries data {"n":3}, so quote_text(3) is {"n":3}.
std::string quote_text(int i) { return R"({"n":)" + std::to_string(i) + "}"; }

// Builds a half-open range of quote sends. quotes(0, 32) gives 32 actions numbered 0 to 31, and
// from >= to gives an empty vector.
std::vector<WsAction> quotes(int from, int to) {
  std::vector<WsAction> out;
  for (int i = from; i < to; ++i) out.push_back(WsAction::text(quote(i)));
  return out;
}

// Flattens any mix of single WsAction values and containers of them into one server script. The
// fold over add keeps the arguments in the order they are written.
template <class... Parts>
std::vector<WsAction> script(Parts&&... parts) {
  std::vector<WsAction> out;
  const auto add = [&](auto&& part) {
    // A WsAction is appended as one step. Anything else must offer begin() and end() and is
    // spliced in whole, in its own order.
    if constexpr (std::is_same_v<std::decay_t<decltype(part)>, WsAction>) {
      out.push_back(part);
    } else {
      out.insert(out.end(), part.begin(), part.end());
    }
  };
  (add(parts), ...);
  return out;
}

// Only the first connection is examined. A message from the client there means the subscribe text
// has arrived, since the client sends it first.
bool subscribed(const std::vector<WsConnection>& c) { return !c.empty() && !c.front().messages.empty(); }
bool ended(const std::vector<WsConnection>& c) { return !c.empty() && c.front().end != WsEnd::open; }
// True once the server has played at least `steps` script actions on the first connection. Sent is
// not the same as queued on the client side.
bool script_done(const std::vector<WsConnection>& c, std::size_t steps) {
  return !c.empty() && c.front().script_steps_done >= steps;
}

// The time a call takes.
template <class F>
auto timed(F&& f) {
  // The steady clock keeps durations immune to wall-clock changes. f must return a value, because
  // it is stored and handed back with the elapsed time.
  const auto start = Clock::now();
  auto result = f();
  return std::pair(std::move(result), Clock::now() - start);
}

// Each test gets a fresh runtime, built by Runtime::create(2). TearDown drops any root a TLS test
// trusted, so a later test that needs an untrusted certificate is not affected.
class QuoteStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { runtime_ = Runtime::create(2); }
  void TearDown() override { http::testing::clear_trusted_roots_for_tests(); }

  // Takes the server's base URL, not its /ws URL: the stream derives the WebSocket URL itself, and
  // the server records the target as /ws.
  std::shared_ptr<QuoteStream> open(const WsServer& server, std::string_view ticker = "BTC/USDT") {
    return QuoteStream::create(runtime_, server.base_url(), ticker);
  }

  // Shared so a test can reset the fixture's reference and show that the stream keeps its own.
  std::shared_ptr<Runtime> runtime_;
};

// ---------------------------------------------------------------------------
// Pure pieces

TEST(QuoteStreamUrl, DerivedFromTheBaseUrl) {
  // The expected results show the rules. Each lowercase http or https anywhere in the text becomes
  // ws or wss, even inside a query or after a prefix. Uppercase or mixed-case schemes stay as they
  // are. "/ws" is appended unconditionally, so a trailing slash gives "//ws" and an empty base
  // gives just "/ws".
  const struct {
    const char* base;
    const char* stream;
  } cases[] = {
      {"https://api.example.com", "wss://api.example.com/ws"},
      {"http://127.0.0.1:8080", "ws://127.0.0.1:8080/ws"},
      {"https://api.example.com/v1", "wss://api.example.com/v1/ws"},
      {"wss://api.example.com", "wss://api.example.com/ws"},
      {"ws://api.example.com", "ws://api.example.com/ws"},
      {"https://api.example.com/", "wss://api.example.com//ws"},
      {"HTTPS://api.example.com", "HTTPS://api.example.com/ws"},
      {"Http://api.example.com", "Http://api.example.com/ws"},
      {"http://a/p?next=http://b/", "ws://a/p?next=ws://b//ws"},
      {"https://a/?x=https://b&y=http://c", "wss://a/?x=wss://b&y=ws://c/ws"},
      {"xhttps://a", "xwss://a/ws"},
      {"https://https://", "wss://wss:///ws"},
      {"", "/ws"},
  };
  // Streaming the base names the failing case in the output.
  for (const auto& c : cases) EXPECT_EQ(quote_stream_url(c.base), c.stream) << c.base;
}

// The expected results show the rules. Scheme matching is case-insensitive for ws and wss, but
// http and https are refused. The port defaults to 80 for ws and 443 for wss, an empty port after
// the colon included. Userinfo and fragment are dropped. A query with no path gets a leading
// slash. IPv6 brackets are stripped from host but kept in host_header. Ports out of range, ports
// with non-digits and NUL, CR, LF, space, tab or DEL anywhere are rejected.
TEST(QuoteStreamUrl, ParsedForConnecting) {
  const struct {
    std::string_view url;
    bool ok;
    bool tls;
    const char* host;
    const char* port;
    const char* host_header;
    const char* target;
  } cases[] = {
      {"ws://127.0.0.1:8080/ws", true, false, "127.0.0.1", "8080", "127.0.0.1:8080", "/ws"},
      {"wss://api.example.com/ws", true, true, "api.example.com", "443", "api.example.com", "/ws"},
      {"ws://api.example.com/ws", true, false, "api.example.com", "80", "api.example.com", "/ws"},
      {"WSS://api.example.com/ws", true, true, "api.example.com", "443", "api.example.com", "/ws"},
      {"ws://h/v1//ws", true, false, "h", "80", "h", "/v1//ws"},
      {"ws://h?x=1/ws", true, false, "h", "80", "h", "/?x=1/ws"},
      {"ws://h/p?x=1#frag", true, false, "h", "80", "h", "/p?x=1"},
      {"ws://[::1]:9000/ws", true, false, "::1", "9000", "[::1]:9000", "/ws"},
      {"ws://[::1]/ws", true, false, "::1", "80", "[::1]", "/ws"},
      {"ws://user:pw@h:81/ws", true, false, "h", "81", "h:81", "/ws"},
      {"ws://h:/ws", true, false, "h", "80", "h", "/ws"},
      {"HTTPS://api.example.com/ws", false, false, "", "", "", ""},
      {"http://api.example.com/ws", false, false, "", "", "", ""},
      {"/ws", false, false, "", "", "", ""},
      {"ws:///ws", false, false, "", "", "", ""},
      {"ws://h:99999/ws", false, false, "", "", "", ""},
      {"ws://h:8x/ws", false, false, "", "", "", ""},
      {"ws://[::1/ws", false, false, "", "", "", ""},
      // Nothing that a C string or a request line would cut short or split.
      {"ws://127.0.0.1\0.example.com:8080/ws"sv, false, false, "", "", "", ""},
      {"wss://localhost\0.example.com/ws"sv, false, false, "", "", "", ""},
      {"ws://h:80\0/ws"sv, false, false, "", "", "", ""},
      {"ws://h/ws\0/x"sv, false, false, "", "", "", ""},
      {"ws://h/ws#\0"sv, false, false, "", "", "", ""},
      {"ws://h/ws\r\nX-Injected: 1", false, false, "", "", "", ""},
      {"ws://h/a b", false, false, "", "", "", ""},
      {"ws://h\t/ws", false, false, "", "", "", ""},
      {"ws://h/\x7f", false, false, "", "", "", ""},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_websocket_url(c.url);
    // ASSERT rather than EXPECT, so an unexpected rejection never reaches the field checks below
    // on an empty optional.
    ASSERT_EQ(parsed.has_value(), c.ok) << c.url;
    // Rejected cases have no fields to compare.
    if (!parsed) continue;
    EXPECT_EQ(parsed->tls, c.tls) << c.url;
    EXPECT_EQ(parsed->host, c.host) << c.url;
    EXPECT_EQ(parsed->port, c.port) << c.url;
    EXPECT_EQ(parsed->host_header, c.host_header) << c.url;
    EXPECT_EQ(parsed->target, c.target) << c.url;
  }
}

TEST(QuoteSocket, SubscribeMessage) {
  const struct {
    std::string ticker;
    std::string message;
  } cases[] = {
      {"BTC/USDT", R"({"data":{"pair_id":"BTC/USDT"},"type":"subscribe"})"},
      {"", R"({"data":{"pair_id":""},"type":"subscribe"})"},
      {R"(A"B\C)", R"({"data":{"pair_id":"A\"B\\C"},"type":"subscribe"})"},
      {"a\nb\x01", R"({"data":{"pair_id":"a\nb\u0001"},"type":"subscribe"})"},
      {std::string("BTC\0/USDT", 9), R"({"data":{"pair_id":"BTC\u0000/USDT"},"type":"subscribe"})"},
      {"\xE2\x82\xBF/\xC3\xA9", "{\"data\":{\"pair_id\":\"\xE2\x82\xBF/\xC3\xA9\"},\"type\":\"subscribe\"}"},
  };
  // A failing case is named by its ticker.
  for (const auto& c : cases) EXPECT_EQ(subscribe_message(c.ticker), c.message) << c.ticker;
}

// Text comes only from a top-level object whose "type" is exactly the string "quote" and which has
// a "data" member; extra members are ignored. The data is written compactly with object keys
// sorted at every depth. A duplicate key keeps its last value, so "a":1,"a":2 gives "a":2. Escapes
// are decoded, and numbers are normalized: 1.50 becomes 1.5 and 1e2 becomes 100.0, while 64-bit
// integer extremes stay exact. Trailing text, truncation or a non-object yields nullopt.
TEST(QuoteSocket, QuoteTextOfAMessage) {
  const struct {
    const char* message;
    std::optional<std::string> text;
  } cases[] = {
      {R"({"type":"quote","data":{"b":1,"a":2}})", R"({"a":2,"b":1})"},
      {R"({"data":{"b":1,"a":2},"type":"quote","extra":[1]})", R"({"a":2,"b":1})"},
      {R"({"type":"quote","data":null})", "null"},
      {R"({"type":"quote","data":"x"})", R"("x")"},
      {R"({"type":"quote","data":[3,1,2]})", "[3,1,2]"},
      {" \n{ \"type\" : \"quote\" , \"data\" : { \"z\" : 1 } }\t ", R"({"z":1})"},
      {R"({"type":"quote","data":{"z":{"y":1,"x":[{"b":1,"a":0}]},"a":1,"a":2}})",
       R"({"a":2,"z":{"x":[{"a":0,"b":1}],"y":1}})"},
      {R"({"type":"quote","data":{"s":"\u0041\/\u00e9\n"}})", "{\"s\":\"A/\xC3\xA9\\n\"}"},
      {R"({"type":"quote","data":[1.50,1e2,-5,18446744073709551615,-9223372036854775808,0.1]})",
       "[1.5,100.0,-5,18446744073709551615,-9223372036854775808,0.1]"},
      {R"({"type":"quote"})", std::nullopt},
      {R"({"type":"Quote","data":{}})", std::nullopt},
      {R"({"type":"quotes","data":{}})", std::nullopt},
      {R"({"type":1,"data":{}})", std::nullopt},
      {R"({"type":null,"data":{}})", std::nullopt},
      {R"({"data":{}})", std::nullopt},
      {R"([{"type":"quote","data":{}}])", std::nullopt},
      {R"("quote")", std::nullopt},
      {"not json", std::nullopt},
      {R"({"type":"quote","data":{}} x)", std::nullopt},
      {R"({"type":"quote","data":{})", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_text_of(c.message), c.text) << c.message;
}

// A zero span gives now, and 1 s plus 500 ns is added exactly. Any larger span is clamped to
// 946,080,000 s, which is 30 × 365 × 86,400, for both the largest SecondsSpan and
// seconds_to_span(1e19).
TEST(QuoteStreamDeadline, BeyondTheClockIsThirtyYears) {
  const auto now = Clock::now();
  EXPECT_EQ(quote_deadline(now, SecondsSpan{}), now);
  EXPECT_EQ(quote_deadline(now, SecondsSpan{1, 500}), now + 1s + 500ns);
  const auto thirty_years = std::chrono::seconds(946'080'000);
  EXPECT_EQ(quote_deadline(now, SecondsSpan{std::numeric_limits<std::uint64_t>::max(), 999'999'999}),
            now + thirty_years);
  EXPECT_EQ(quote_deadline(now, seconds_to_span(1e19)), now + thirty_years);
}

// ---------------------------------------------------------------------------
// The channel

// Sends `count` numbered texts from a coroutine on its own thread, counting
// the sends that completed.
struct Producer {
  // The coroutine is spawned before the thread starts, so io.run() has work and does not return at
  // once. It captures this, which the non-movable atomic and thread members keep valid.
  explicit Producer(QuoteSender s, int count) : sender(std::move(s)) {
    boost::asio::co_spawn(
        io,
        [this, count]() -> boost::asio::awaitable<void> {
          // Sends 0 to count-1 as text, in order.
          for (int i = 0; i < count; ++i) {
            // (The awaited value goes through a variable: GCC 12 mishandles
            // a co_await inside a condition.)
            const bool queued = co_await sender.send(std::to_string(i));
            // A send resolves to false once the receiving end is gone (see
            // DroppingTheReceiverFailsAWaitingSend); the loop records that and stops.
            if (!queued) {
              refused = true;
              break;
            }
            ++sent;
          }
          // Dropping the sender on either path is what lets the receiver report closed instead of
          // waiting for more.
          sender.reset();
        },
        boost::asio::detached);
    thread = std::thread([this] { io.run(); });
  }
  // io.stop() wakes run() even if the coroutine is still parked in a send, so join cannot hang.
  // The join happens in the body, before io and sender are destroyed.
  ~Producer() {
    io.stop();
    thread.join();
  }

  boost::asio::io_context io;
  QuoteSender sender;
  // Atomic because the test thread polls it while the io thread increments it. It counts only
  // sends that completed.
  std::atomic<int> sent{0};
  std::atomic<bool> refused{false};
  std::thread thread;
};

// With capacity 32, the producer completes 32 sends and parks on the 33rd. Taking one frees a
// slot, so sent reaches 33 and the producer parks again on the 34th. All 100 texts then arrive in
// order, and closed follows.
TEST(QuoteChannel, FullChannelHoldsTheSenderBackAndLosesNothing) {
  // (Named references, not a structured binding: the lambdas below capture
  // the receiver.)
  auto channel = make_quote_channel(quote_channel_capacity);
  QuoteReceiver& receiver = channel.second;
  Producer producer(std::move(channel.first), 100);
  ASSERT_TRUE(eventually([&] { return receiver.sender_waiting_for_room(); }));
  EXPECT_EQ(producer.sent.load(), 32);

  std::string text;
  // A deadline of now still takes what is already queued.
  ASSERT_EQ(receiver.receive_until(Clock::now(), text), QuoteReceiver::Status::received);
  EXPECT_EQ(text, "0");
  ASSERT_TRUE(eventually([&] { return producer.sent.load() == 33; }));
  ASSERT_TRUE(eventually([&] { return receiver.sender_waiting_for_room(); }));
  EXPECT_EQ(producer.sent.load(), 33);

  // Texts 1 to 99, each expected in send order; the 30 s deadline is only a ceiling.
  for (int i = 1; i < 100; ++i) {
    ASSERT_EQ(receiver.receive_until(Clock::now() + 30s, text), QuoteReceiver::Status::received);
    EXPECT_EQ(text, std::to_string(i));
  }
  // The sending end is gone once the producer is done: closed, at once.
  EXPECT_EQ(receiver.receive_until(Clock::now() + 30s, text), QuoteReceiver::Status::closed);
  // The receiver was never dropped, so no send was refused.
  EXPECT_FALSE(producer.refused.load());
}

// With capacity 4, the fifth send parks. Resetting the receiver wakes it with false, and sent
// stays at 4.
TEST(QuoteChannel, DroppingTheReceiverFailsAWaitingSend) {
  auto [sender, receiver] = make_quote_channel(4);
  Producer producer(std::move(sender), 10);
  ASSERT_TRUE(eventually([&] { return producer.sent.load() == 4; }));
  receiver.reset();
  ASSERT_TRUE(eventually([&] { return producer.refused.load(); }));
  EXPECT_EQ(producer.sent.load(), 4);
}

// On an empty channel with a live sender, receive_until waits out the full deadline. Queued texts
// come back even past the deadline. Once drained, with the sender gone, the result is closed, not
// timed_out.
TEST(QuoteChannel, ReceiveTimesOutOnlyWhenNothingIsQueued) {
  // (Named references, not a structured binding: the lambda below captures
  // the receiver.)
  auto channel = make_quote_channel(4);
  // The sender reference is moved into the producer further down, after the empty-channel wait.
  QuoteSender& sender = channel.first;
  QuoteReceiver& receiver = channel.second;
  std::string text;
  const auto [status, took] = timed([&] { return receiver.receive_until(Clock::now() + 50ms, text); });
  EXPECT_EQ(status, QuoteReceiver::Status::timed_out);
  EXPECT_GE(took, 50ms);

  Producer producer(std::move(sender), 2);
  ASSERT_TRUE(eventually([&] { return producer.sent.load() == 2; }));
  // A deadline already passed still takes what is queued.
  EXPECT_EQ(receiver.receive_until(Clock::now() - 1s, text), QuoteReceiver::Status::received);
  EXPECT_EQ(text, "0");
  EXPECT_EQ(receiver.receive_until(Clock::now() - 1s, text), QuoteReceiver::Status::received);
  EXPECT_EQ(text, "1");
  EXPECT_EQ(receiver.receive_until(Clock::now() - 1s, text), QuoteReceiver::Status::closed);
}

// ---------------------------------------------------------------------------
// The stream against the server

TEST_F(QuoteStreamTest, SubscribesWithTheExactMessageAndOnlyTheProtocolHeaders) {
  // Covers an empty ticker, a quote character, non-ASCII bytes and an embedded NUL (kept by the
  // length-9 constructor).
  const std::string tickers[] = {"BTC/USDT", "", R"(X"Y)", "\xE2\x82\xBF/USDT", std::string("BTC\0/USDT", 9)};
  for (const std::string& ticker : tickers) {
    // A new server per ticker, with an empty script so the connection stays open.
    WsServer server({});
    auto stream = open(server, ticker);
    ASSERT_TRUE(server.wait_until(subscribed));
    // A snapshot copy; the server may go on updating its own record.
    const WsConnection c = server.connections().front();
    EXPECT_EQ(c.messages.front(), subscribe_message(ticker));
    EXPECT_EQ(c.target, "/ws");
    std::vector<std::string> names;
    // Header names are collected in order. Exactly these five are expected, so any extra header
    // the client sends fails the test.
    for (const auto& [name, value] : c.headers) {
      names.push_back(name);
      if (name == "Host") {
        EXPECT_EQ(value, "127.0.0.1:" + std::to_string(server.port()));
      }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Host", "Upgrade", "Connection", "Sec-WebSocket-Key",
                                               "Sec-WebSocket-Version"}));
    // The server holds the connection open, so the flag is still set.
    EXPECT_TRUE(stream->is_connected());
  }
  EXPECT_EQ(subscribe_message("BTC/USDT"), R"({"data":{"pair_id":"BTC/USDT"},"type":"subscribe"})");
}

TEST_F(QuoteStreamTest, MoreQuotesThanTheChannelHoldsAllArriveInOrder) {
  // The client answers a ping once it has read every message before it: a
  // ping after the first 32 quotes and one after the 33rd show how far the
  // task has read.
  constexpr int count = 200;
  // Ties the script's ping positions to the channel size: a different capacity fails to compile
  // instead of testing the wrong boundary.
  static_assert(quote_channel_capacity == 32);
  // Order of events: 32 quotes, ping, quote 32, ping, then quotes 33 to 199.
  WsServer server(script(quotes(0, 32), WsAction::ping(), quotes(32, 33), WsAction::ping(), quotes(33, count)));
  // Assumes the first connection exists; it is called only after a wait that checks for it.
  const auto pongs = [&] { return server.connections().front().pongs; };
  auto stream = open(server);
  // Nobody reads: the task queues 32 quotes, reads on to the 33rd and stops
  // there with the channel full, the rest waiting in the connection.
  ASSERT_TRUE(server.wait_until([](const auto& c) { return !c.empty() && c.front().pongs >= 1; }));
  // Exactly one pong: the task got past the first ping and read quote 32, then parked with it and
  // never reached the second ping.
  EXPECT_EQ(pongs(), 1u) << "the task read past the 33rd quote with 32 queued";
  // Taking one quote makes room for the 33rd, and the task reads on.
  EXPECT_EQ(stream->recv(30.0), quote_text(0));
  // The second pong shows quote 32 was queued and reading went on.
  ASSERT_TRUE(server.wait_until([](const auto& c) { return c.front().pongs >= 2; }));
  for (int i = 1; i < count; ++i) {
    const auto text = stream->recv(30.0);
    ASSERT_TRUE(text.has_value()) << i;
    EXPECT_EQ(*text, quote_text(i));
  }
  // Nothing more comes, so a short wait ends with nullopt while the connection stays up.
  EXPECT_EQ(stream->recv(0.05), std::nullopt);
  EXPECT_TRUE(stream->is_connected());
}

TEST_F(QuoteStreamTest, SkipsEverythingThatIsNotAQuoteMessage) {
  // A binary frame is skipped even though it holds a valid quote. So are non-JSON, non-object,
  // wrong-case or wrong type, missing data, a subscribed notice and a ping. Only the last two
  // texts are quotes.
  WsServer server(script(WsAction::text("not json"), WsAction::binary(quote(100)), WsAction::text("[1,2]"),
                         WsAction::text(R"("quote")"), WsAction::text(R"({"type":"Quote","data":1})"),
                         WsAction::text(R"({"type":"quotes","data":1})"), WsAction::text(R"({"type":"quote"})"),
                         WsAction::text(R"({"type":"subscribed","pair_id":"BTC/USDT"})"), WsAction::ping(),
                         WsAction::text(R"({"type":"quote","data":{"b":1,"a":2}})"), WsAction::text(quote(7))));
  auto stream = open(server);
  // Keys come back sorted, not in arrival order.
  EXPECT_EQ(stream->recv(30.0), R"({"a":2,"b":1})");
  EXPECT_EQ(stream->recv(30.0), quote_text(7));
  EXPECT_EQ(stream->recv(0.1), std::nullopt);
  EXPECT_TRUE(stream->is_connected());
}

// Each case sends 3 quotes, ends the connection, and never sends quotes 3 and 4. The flag clears,
// the 3 queued quotes still arrive, and each later recv returns nullopt well within its 30 s.
TEST_F(QuoteStreamTest, QueuedQuotesOutliveTheEndOfTheConnection) {
  // Needed for the TLS cases; TearDown removes it again.
  http::testing::add_trusted_root_for_tests(testing::tls_identity().root_certificate_pem);
  const struct {
    const char* name;
    WsAction end;
    bool tls;
    WsEnd seen_by_server;
  } cases[] = {
      {"close message", WsAction::close(), false, WsEnd::server_close},
      {"connection dropped", WsAction::drop(), false, WsEnd::server_drop},
      {"close message over TLS", WsAction::close(), true, WsEnd::server_close},
      {"connection dropped over TLS", WsAction::drop(), true, WsEnd::server_drop},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WsServerOptions options;
    options.tls = c.tls;
    WsServer server(script(quotes(0, 3), c.end, quotes(3, 5)), options);
    auto stream = open(server);
    ASSERT_TRUE(eventually([&] { return !stream->is_connected(); }));
    // The server recorded its own close or drop, not a client-side end.
    EXPECT_EQ(server.connections().front().end, c.seen_by_server);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(stream->recv(30.0), quote_text(i));
    for (int i = 0; i < 3; ++i) {
      const auto [text, took] = timed([&] { return stream->recv(30.0); });
      EXPECT_EQ(text, std::nullopt);
      // A closed channel answers at once instead of waiting out the 30 s.
      EXPECT_LT(took, 10s);
    }
  }
}

// script_done shows both quotes were sent. Queued on the client side is a separate step, so the
// first zero-time-out recv is polled.
TEST_F(QuoteStreamTest, ZeroTimeOutTakesWhatIsQueuedAndWaitsForNothing) {
  WsServer server(quotes(0, 2));
  auto stream = open(server);
  ASSERT_TRUE(server.wait_until([](const auto& c) { return script_done(c, 2); }));
  // Once both are queued, a zero time-out takes the oldest.
  std::optional<std::string> first;
  // The assignment inside the predicate keeps the value of the successful poll for the check
  // below.
  ASSERT_TRUE(eventually([&] { return (first = stream->recv(0.0)).has_value(); }));
  EXPECT_EQ(first, quote_text(0));
  EXPECT_EQ(stream->recv(30.0), quote_text(1));
  // Negative zero counts as zero, not as a negative time-out. The 2 s bound only proves no real
  // wait happened.
  for (const double zero : {0.0, -0.0}) {
    const auto [text, took] = timed([&] { return stream->recv(zero); });
    EXPECT_EQ(text, std::nullopt);
    EXPECT_LT(took, 2s);
  }
  EXPECT_TRUE(stream->is_connected());
}

// Negative values, down to -1e-300 and -infinity, raise negative_seconds_message. NaN, +infinity
// and values at or above 2^64 seconds (1e20, 18446744073709551616.0) raise
// invalid_seconds_message. 1e19, below 2^64, is accepted by seconds_to_span in the deadline test
// and only clamped.
TEST_F(QuoteStreamTest, TimeOutsThatAreNoTimeSpanAreFaultsAndLeaveTheStreamAlone) {
  WsServer server(quotes(0, 1));
  auto stream = open(server);
  ASSERT_TRUE(server.wait_until([](const auto& c) { return script_done(c, 1); }));
  const struct {
    double seconds;
    std::string_view message;
  } cases[] = {
      {-1.0, negative_seconds_message},
      {-std::numeric_limits<double>::infinity(), negative_seconds_message},
      {-1e-300, negative_seconds_message},
      {std::numeric_limits<double>::quiet_NaN(), invalid_seconds_message},
      {std::numeric_limits<double>::infinity(), invalid_seconds_message},
      {1e20, invalid_seconds_message},
      {18446744073709551616.0, invalid_seconds_message},
  };
  for (const auto& c : cases) {
    try {
      // Only the throw matters; the result is discarded.
      static_cast<void>(stream->recv(c.seconds));
      ADD_FAILURE() << c.seconds << " was accepted";
    } catch (const InternalFault& fault) {
      EXPECT_EQ(fault.what(), c.message) << c.seconds;
    }
  }
  // The quote queued before the faults is still there, so a rejected time-out consumed nothing.
  EXPECT_EQ(stream->recv(30.0), quote_text(0));
  EXPECT_TRUE(stream->is_connected());
}

// The gate holds the script back, so recv(0.1) must time out after at least 100 ms. Opening the
// gate then delivers the quote to a later recv.
TEST_F(QuoteStreamTest, ATimedOutRecvLeavesTheStreamUsable) {
  WsServer server(script(WsAction::wait_gate(), quotes(0, 1)));
  auto stream = open(server);
  const auto [nothing, took] = timed([&] { return stream->recv(0.1); });
  EXPECT_EQ(nothing, std::nullopt);
  EXPECT_GE(took, 100ms);
  server.open_gate();
  EXPECT_EQ(stream->recv(30.0), quote_text(0));
}

TEST_F(QuoteStreamTest, ASecondRecvWhileOneWaitsGetsNothingAtOnce) {
  WsServer server(script(WsAction::wait_gate(), quotes(0, 1)));
  auto stream = open(server);
  ASSERT_TRUE(server.wait_until(subscribed));
  // std::launch::async forces a separate thread, so this recv really waits in parallel with the
  // one below.
  auto waiting = std::async(std::launch::async, [&] { return stream->recv(60.0); });
  // The stream is open and not drained: an empty slot means the first recv
  // has taken the receiving end.
  ASSERT_TRUE(eventually([&] { return stream->receiver_slot_empty(); }));
  // Finding the receiver slot empty, the second recv returns nullopt at once instead of queuing
  // behind the first.
  const auto [second, took] = timed([&] { return stream->recv(30.0); });
  EXPECT_EQ(second, std::nullopt);
  EXPECT_LT(took, 10s);
  server.open_gate();
  // The first recv still gets the quote once the gate opens.
  EXPECT_EQ(waiting.get(), quote_text(0));
}

// close() clears the flag and drops queued quotes at once. The socket task notices only when the
// next message arrives, and then drops the connection without a close message of its own.
TEST_F(QuoteStreamTest, CloseDiscardsQueuedQuotesAndEndsTheTaskAtTheNextMessage) {
  // The client answers the ping only after reading, and queueing, both
  // quotes before it.
  WsServer server(script(quotes(0, 2), WsAction::ping(), WsAction::wait_gate(), quotes(2, 3)));
  auto stream = open(server);
  // A pong means both earlier quotes were read and queued.
  ASSERT_TRUE(server.wait_until([](const auto& c) { return !c.empty() && c.front().pongs > 0; }));
  stream->close();
  EXPECT_FALSE(stream->is_connected());
  // Quotes 0 and 1 were queued, yet nothing comes back, and at once.
  const auto [text, took] = timed([&] { return stream->recv(30.0); });
  EXPECT_EQ(text, std::nullopt);
  EXPECT_LT(took, 10s);
  stream->close();  // again: no effect

  // The service is silent: the connection stays open until its next message.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server.connections().front().end, WsEnd::open);
  server.open_gate();
  ASSERT_TRUE(server.wait_until(ended));
  const WsConnection c = server.connections().front();
  EXPECT_EQ(c.end, WsEnd::client_gone);  // no close message of the client's own
  // Only the subscribe message was ever sent by the client.
  EXPECT_EQ(c.messages.size(), 1u);
  EXPECT_EQ(stream->recv(0.0), std::nullopt);
}

// The handshake is delayed by 200 ms. The flag is set right after create, before any network
// activity. A close during the handshake still lets the subscribe go out, and then the task ends.
TEST_F(QuoteStreamTest, CloseWhileConnectingStillSubscribesThenEnds) {
  WsServerOptions options;
  options.handshake_delay = 200ms;
  WsServer server(quotes(0, 5), options);
  auto stream = open(server);
  EXPECT_TRUE(stream->is_connected());
  stream->close();
  EXPECT_FALSE(stream->is_connected());
  ASSERT_TRUE(server.wait_until(ended));
  const WsConnection c = server.connections().front();
  EXPECT_EQ(c.messages, std::vector<std::string>{subscribe_message("BTC/USDT")});
  EXPECT_EQ(c.end, WsEnd::client_gone);
  EXPECT_EQ(stream->recv(0.0), std::nullopt);
}

// Each base fails at a different stage. An uppercase or ftp scheme yields no ws or wss URL, port 1
// has no listener, the TLS server's root is not trusted, and TLS to the plain server fails its
// handshake. Each failure only clears the flag, and recv gives nullopt.
TEST_F(QuoteStreamTest, ConnectionFailuresOnlyClearTheFlag) {
  WsServer plain({});
  WsServer tls({}, WsServerOptions{true, {}});  // its root is not trusted here
  const std::string port = std::to_string(plain.port());
  const std::string bases[] = {
      "HTTPS://127.0.0.1:" + port,  // capitals: no conversion, no usable scheme
      "ftp://127.0.0.1:" + port,    // no WebSocket scheme
      "http://127.0.0.1:1",         // nothing listening
      tls.base_url(),               // certificate not trusted
      "https://127.0.0.1:" + port,  // TLS to a plain server
  };
  for (const std::string& base : bases) {
    SCOPED_TRACE(base);
    // (Whether the flag is still set on return depends on how fast the
    // attempt fails; CloseWhileConnecting shows it set before any network
    // activity.)
    auto stream = QuoteStream::create(runtime_, base, "BTC/USDT");
    ASSERT_TRUE(eventually([&] { return !stream->is_connected(); }));
    EXPECT_EQ(stream->recv(0.5), std::nullopt);
  }
  // Only the TLS-to-plain attempt reaches the plain server; the uppercase and ftp bases never
  // connect.
  EXPECT_EQ(plain.connections().size(), 1u);  // the TLS attempt; nothing subscribed
  EXPECT_TRUE(plain.connections().front().messages.empty());
  // The untrusted-TLS attempt may or may not be recorded, but it never subscribes.
  EXPECT_TRUE(tls.connections().empty() || tls.connections().front().messages.empty());
}

// Were the host or the path cut at the NUL, each of these would reach a
// live server that streams.
TEST_F(QuoteStreamTest, AUrlHoldingANulFailsBeforeAnythingIsSent) {
  http::testing::add_trusted_root_for_tests(testing::tls_identity().root_certificate_pem);
  WsServer plain(quotes(0, 1));
  WsServer tls(quotes(0, 1), WsServerOptions{true, {}});
  const std::string plain_port = std::to_string(plain.port());
  const std::string tls_port = std::to_string(tls.port());
  // The s suffix keeps the NUL and everything after it inside the std::string.
  const std::string bases[] = {
      "http://127.0.0.1\0.example.com:"s + plain_port,
      "https://localhost\0.example.com:"s + tls_port,
      "http://127.0.0.1:"s + plain_port + "/v1\0/x"s,
  };
  for (const std::string& base : bases) {
    SCOPED_TRACE(base);
    auto stream = QuoteStream::create(runtime_, base, "BTC/USDT");
    ASSERT_TRUE(eventually([&] { return !stream->is_connected(); }));
    EXPECT_EQ(stream->recv(0.0), std::nullopt);
  }
  // The task ends before it connects, so nothing can arrive later either.
  EXPECT_EQ(plain.connections_accepted(), 0u);
  EXPECT_EQ(tls.connections_accepted(), 0u);
}

// True once the client side of the raw peer's first connection has ended.
bool client_ended(const std::vector<RawPeerConnection>& c) { return !c.empty() && c.front().client_ended; }

// A peer that ends the conversation or breaks the protocol's rules, then
// holds its TCP connection open for good: the stream ends anyway, without
// waiting for the peer, after the quotes that came before and not after.
TEST_F(QuoteStreamTest, APeerThatClosesOrBreaksTheProtocolButHoldsOnEndsTheStream) {
  http::testing::add_trusted_root_for_tests(testing::tls_identity().root_certificate_pem);
  using testing::raw_frame;
  const struct {
    const char* name;
    std::string bytes;
    std::uint16_t client_close_code;  // of the client's answering close message
    bool tls = false;
  } cases[] = {
      {"close message", testing::raw_close_frame(1000), 1000},
      {"close message over TLS", testing::raw_close_frame(1000), 1000, true},
      {"masked frame", raw_frame(testing::raw_opcode_text, quote(9), {.masked = true}), 1002},
      {"reserved bit", raw_frame(testing::raw_opcode_text, quote(9), {.rsv1 = true}), 1002},
      {"oversized control frame", raw_frame(testing::raw_opcode_ping, std::string(126, 'x')), 1002},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // after_first_frame is sent once the client's first frame, the subscribe, has arrived.
    RawWsPeer peer({.tls = c.tls,
                    .after_first_frame = testing::raw_text_frame(quote(0)) + testing::raw_text_frame(quote(1)) +
                                         c.bytes + testing::raw_text_frame(quote(2))});
    auto stream = QuoteStream::create(runtime_, peer.base_url(), "BTC/USDT");
    // The peer never lets go, so only the client's own end clears the flag.
    ASSERT_TRUE(eventually([&] { return !stream->is_connected(); }));
    EXPECT_EQ(stream->recv(30.0), quote_text(0));
    EXPECT_EQ(stream->recv(30.0), quote_text(1));
    const auto [after, took] = timed([&] { return stream->recv(30.0); });
    EXPECT_EQ(after, std::nullopt);
    // The stream has ended, so the third recv returns at once instead of waiting out its 30 s.
    EXPECT_LT(took, 10s);

    ASSERT_TRUE(peer.wait_until(client_ended));
    const RawPeerConnection seen = peer.connections().front();
    // The client sends exactly two frames: the subscribe and its closing answer.
    ASSERT_EQ(seen.frames.size(), 2u);
    EXPECT_EQ(seen.frames[0].payload, subscribe_message("BTC/USDT"));
    EXPECT_EQ(testing::raw_close_code(seen.frames[1]), c.client_close_code);
  }
}

// This client asks for no subprotocol and no extension, and cannot use
// anything but 101: any other answer fails the connection as soon as its
// header is in, whatever its body.
TEST_F(QuoteStreamTest, AnUpgradeAnswerThatIsNotWhatWasAskedForFailsTheConnection) {
  // A 101 that adds a subprotocol or an extension the client never asked for is refused. So are a
  // 200 whose body runs until the connection ends and a 404 announcing 1,000,000 bytes but sending
  // few. Waiting for either body would hang.
  const struct {
    const char* name;
    RawPeerScript script;
  } cases[] = {
      {"subprotocol", {.extra_headers = "Sec-WebSocket-Protocol: chat\r\n"}},
      {"extension", {.extra_headers = "Sec-WebSocket-Extensions: permessage-deflate\r\n"}},
      {"200 without a length",
       {.answer = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nthe body lasts until the connection ends"}},
      {"404 with a long body", {.answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 1000000\r\n\r\nmore to come"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawWsPeer peer(c.script);
    auto stream = QuoteStream::create(runtime_, peer.base_url(), "BTC/USDT");
    ASSERT_TRUE(eventually([&] { return !stream->is_connected(); }));
    EXPECT_EQ(stream->recv(0.0), std::nullopt);
    ASSERT_TRUE(peer.wait_until(client_ended));
    // Failing at the answer's header means no subscribe frame is ever written.
    EXPECT_TRUE(peer.connections().front().frames.empty());  // nothing subscribed
  }
}

TEST_F(QuoteStreamTest, TrustedTlsServerStreams) {
  http::testing::add_trusted_root_for_tests(testing::tls_identity().root_certificate_pem);
  // TLS server whose root was trusted just above.
  WsServer server(quotes(0, 3), WsServerOptions{true, {}});
  auto stream = open(server);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(stream->recv(30.0), quote_text(i));
  EXPECT_EQ(server.connections().front().messages.front(), subscribe_message("BTC/USDT"));
  EXPECT_TRUE(stream->is_connected());
}

TEST_F(QuoteStreamTest, OutlivesTheRuntimeReferenceOfItsCreator) {
  WsServer server(script(WsAction::wait_gate(), quotes(0, 3)));
  auto stream = open(server);
  // Only the fixture's reference is dropped; the stream's own keeps the runtime and its task
  // alive.
  runtime_.reset();  // the client's share, say; the stream keeps its own
  ASSERT_TRUE(server.wait_until(subscribed));
  server.open_gate();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(stream->recv(30.0), quote_text(i));
  EXPECT_TRUE(stream->is_connected());
}

TEST_F(QuoteStreamTest, AReleasedStreamEndsItsTaskAtTheNextQuote) {
  // The pause after the quote keeps the script from ending the connection itself, so the end
  // recorded comes from the client.
  WsServer server(script(WsAction::wait_gate(), quotes(0, 1), WsAction::pause(5s)));
  auto stream = open(server);
  ASSERT_TRUE(server.wait_until(subscribed));
  // Releasing the stream does not stop the task at once.
  stream.reset();  // the runtime lives on in the fixture
  std::this_thread::sleep_for(100ms);
  // With the gate shut nothing arrives, so the connection is still open.
  EXPECT_EQ(server.connections().front().end, WsEnd::open);
  server.open_gate();
  ASSERT_TRUE(server.wait_until(ended));
  // The quote arriving after release makes the task end, without a close message.
  EXPECT_EQ(server.connections().front().end, WsEnd::client_gone);
}

TEST_F(QuoteStreamTest, RecvOnARuntimeThreadIsAFault) {
  WsServer server({});
  auto stream = open(server);
  std::promise<std::string> outcome;
  // Runs recv on a runtime thread. Even a zero time-out is refused there with InternalFault.
  boost::asio::post(runtime_->executor(), [&] {
    try {
      static_cast<void>(stream->recv(0.0));
      outcome.set_value("returned");
    } catch (const InternalFault& fault) {
      outcome.set_value(fault.what());
    }
  });
  // get() blocks until the posted handler has run, so the references it captured are still valid.
  EXPECT_EQ(outcome.get_future().get(), blocking_on_runtime_thread_message);
}

TEST(QuoteStreamFromClient, GoesOnAfterTheClientIsReleased) {
  WsServer server(script(WsAction::wait_gate(), quotes(0, 3)));
  std::shared_ptr<ZephClient> client =
      testing::created_or_failure(ZephClient::create(testing::test_config<ZephConfig>(server.base_url())));
  ASSERT_TRUE(client);
  // The stream shares the client's runtime, as the pointer comparison below checks.
  auto stream = client->create_quote_stream("ETH/BTC");
  EXPECT_TRUE(stream->is_connected());
  EXPECT_EQ(stream->runtime(), client->runtime());
  // Released before the subscribe arrives: the stream still subscribes with its own ticker and
  // receives.
  client.reset();
  ASSERT_TRUE(server.wait_until(subscribed));
  EXPECT_EQ(server.connections().front().messages.front(), R"({"data":{"pair_id":"ETH/BTC"},"type":"subscribe"})");
  EXPECT_EQ(server.connections().front().target, "/ws");
  server.open_gate();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(stream->recv(30.0), quote_text(i));
  EXPECT_TRUE(stream->is_connected());
}

TEST(QuoteStreamFromClient, ReadsTheFakeServicesQuotes) {
  testing::FakeService service;
  const std::shared_ptr<ZephClient> client =
      testing::created_or_failure(ZephClient::create(testing::test_config<ZephConfig>(service.base_url())));
  ASSERT_TRUE(client);
  auto stream = client->create_quote_stream("BTC/USDT");
  // Returns nullptr for a null input, a non-object or a missing key, so nested calls such as
  // member(member(...)) never dereference null.
  const auto member = [](const json::JsonValue* v, const char* key) -> const json::JsonValue* {
    const auto* object = v == nullptr ? nullptr : v->get_if<json::JsonValue::Object>();
    if (object == nullptr) return nullptr;
    const auto found = object->find(key);
    return found == object->end() ? nullptr : &found->second;
  };
  std::vector<std::string> rfq_ids;
  // Two quotes, each with to_asset.asset_id equal to the fake USDT id and each with a string
  // rfq_id.
  for (int i = 0; i < 2; ++i) {
    const auto text = stream->recv(30.0);
    ASSERT_TRUE(text.has_value()) << i;
    // The message's data, as the service's quote route would answer.
    const auto quote = json::read_json<json::JsonValue>(*text, json::Source::response_body);
    ASSERT_TRUE(quote.ok()) << *text;
    const auto* asset_id = member(member(&quote.value(), "to_asset"), "asset_id");
    const auto* rfq_id = member(&quote.value(), "rfq_id");
    ASSERT_TRUE(asset_id != nullptr && asset_id->is<std::string>()) << *text;
    ASSERT_TRUE(rfq_id != nullptr && rfq_id->is<std::string>()) << *text;
    EXPECT_EQ(*asset_id->get_if<std::string>(), testing::fake_data::usdt_asset_id);
    rfq_ids.push_back(*rfq_id->get_if<std::string>());
  }
  // Each quote carries its own rfq_id.
  EXPECT_NE(rfq_ids[0], rfq_ids[1]);
  EXPECT_TRUE(stream->is_connected());
  // The service saw exactly one subscription, with the exact message.
  EXPECT_EQ(service.ws_subscriptions(), std::vector<std::string>{subscribe_message("BTC/USDT")});
  stream->close();
}

// The task on its own: a runtime torn down under it drops the connection
// without a close message and leaves the flag as it was.
TEST(QuoteSocketTask, TornDownWithItsRuntimeLeavesTheFlagSet) {
  WsServer server({});
  auto runtime = Runtime::create(1);
  // Shared ownership lets the flag outlive the runtime and the task, so it can be read after
  // teardown.
  auto connected = std::make_shared<std::atomic<bool>>(true);
  auto [sender, receiver] = make_quote_channel(quote_channel_capacity);
  // spawn_quote_socket takes the WebSocket URL, so it is derived here from the base URL.
  spawn_quote_socket(*runtime, quote_stream_url(server.base_url()), "BTC/USDT", connected, std::move(sender));
  ASSERT_TRUE(server.wait_until(subscribed));
  runtime.reset();
  ASSERT_TRUE(server.wait_until(ended));
  EXPECT_EQ(server.connections().front().end, WsEnd::client_gone);
  EXPECT_TRUE(connected->load());
  std::string text;
  // The task's sender went with the runtime, so the receiver reports closed at once.
  EXPECT_EQ(receiver.receive_until(Clock::now(), text), QuoteReceiver::Status::closed);
}

// After quote 0 is taken, the task queues quotes 1 to 32 and parks holding quote 33. Teardown
// leaves those 32 readable in order, quote 33 never arrives, and closed follows.
TEST(QuoteSocketTask, TornDownWhileWaitingForRoom) {
  WsServer server(quotes(0, 100));
  auto runtime = Runtime::create(2);
  auto connected = std::make_shared<std::atomic<bool>>(true);
  auto channel = make_quote_channel(quote_channel_capacity);
  QuoteReceiver& receiver = channel.second;
  spawn_quote_socket(*runtime, quote_stream_url(server.base_url()), "BTC/USDT", connected, std::move(channel.first));
  std::string text;
  ASSERT_EQ(receiver.receive_until(Clock::now() + 30s, text), QuoteReceiver::Status::received);
  // The channel full again, with the task parked on it.
  ASSERT_TRUE(eventually([&] { return receiver.sender_waiting_for_room(); }));
  // Destroys the runtime while the task is still parked on the full channel.
  runtime.reset();
  EXPECT_TRUE(connected->load());
  // A deadline of now suffices: all 32 are already queued.
  for (int i = 1; i <= 32; ++i) {
    ASSERT_EQ(receiver.receive_until(Clock::now(), text), QuoteReceiver::Status::received) << i;
    EXPECT_EQ(text, quote_text(i));
  }
  EXPECT_EQ(receiver.receive_until(Clock::now() + 30s, text), QuoteReceiver::Status::closed);
}

}  // namespace
}  // namespace zephlar::ffi
