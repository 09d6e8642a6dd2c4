/*
 * Runs an HTTP/1.1 server, with TLS when asked, on a loopback port, with four threads driving one
 * io_context. Each accepted connection is served by its own coroutine on its own strand. Each
 * request is parsed with its headers kept as they arrive and recorded under one shared mutex. It
 * is then answered from, in this order: a per-route queue of scripted answers, a standing answer,
 * a quote-stream session, or the default routes. Paths under /_control/ are not recorded; through
 * them a test can script answers, read the records, reset state and fetch the root certificate.
 * Scripted answers may be delayed, held until release_held_answers, or carry a fault that resets,
 * closes, stalls or endlessly feeds the connection.
 */
#include "tests/support/fake_service.hpp"

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/json/json.hpp"
#include "tests/support/fake_service_routes.hpp"
#include "tests/support/fake_service_tls.hpp"
#include "tests/support/fake_service_ws.hpp"
#include "tests/support/loopback_acceptor.hpp"

namespace zephlar::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// Folds only the ASCII letters A to Z, by adding 32, so every other byte must match exactly.
// Strings of different lengths are unequal before any byte is compared.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return low(x) == low(y);
         });
}

// With no '?', find returns npos and substr keeps the whole target: "/quotes?sym=X" gives
// "/quotes", and "/quotes" stays as it is.
std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

}  // namespace

// Returns the value of the first header whose name matches case-insensitively; later repeats of
// the same name are never seen here.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

std::string RecordedRequest::path() const { return std::string(path_of(target)); }

namespace {

// Completion token that hands back the error as the first tuple element instead of throwing, so
// every co_await below checks its own error code.
constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);
// 64 shifted left by 20 is 64 MiB: the parser's body limit and the cap on the size reserved up
// front.
constexpr std::size_t max_body = 64u << 20;
constexpr std::string_view control_prefix = "/_control/";

using Headers = std::vector<std::pair<std::string, std::string>>;
using Fault = ScriptedAnswer::Fault;

bool has_header(const Headers& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); });
}

std::string reason_phrase(int status) {
  const beast::string_view r = http::obsolete_reason(static_cast<http::status>(status));
  if (r.empty() || r.front() == '<') return "Unknown";
  return std::string(r);
}

bool status_has_body(int status) { return status >= 200 && status != 204 && status != 304; }

// The status line and headers of an answer.
std::string response_head(const ScriptedAnswer& a, bool keep_alive, std::size_t body_size) {
  // Parts go in a fixed order: status line, a default JSON Content-Type, the scripted headers as
  // given, then Content-Length and Connection when missing. For example, status 200 with no
  // headers, a 5-byte body and keep_alive false gives 200 OK, Content-Type: application/json,
  // Content-Length: 5 and Connection: close.
  std::string out = "HTTP/1.1 ";
  out += std::to_string(a.status);
  out += ' ';
  out += reason_phrase(a.status);
  out += "\r\n";
  if (!has_header(a.headers, "Content-Type")) out += "Content-Type: application/json\r\n";
  for (const auto& [name, value] : a.headers) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  if (status_has_body(a.status) && !has_header(a.headers, "Content-Length")) {
    out += "Content-Length: ";
    out += std::to_string(body_size);
    out += "\r\n";
  }
  if (!keep_alive && !has_header(a.headers, "Connection")) out += "Connection: close\r\n";
  out += "\r\n";
  return out;
}

// Matches only a Connection header whose whole value is "close" in any letter case; a list such as
// "keep-alive, close" does not match.
bool wants_close(const ScriptedAnswer& a) {
  for (const auto& [name, value] : a.headers)
    if (iequals(name, "Connection") && iequals(value, "close")) return true;
  return false;
}

// Drops the connection with a TCP reset rather than a FIN.
void reset_connection(tcp::socket& socket) {
  // Linger on with a zero timeout makes close() send RST and drop any unsent data. Errors are
  // ignored because the socket may already be dead.
  boost::system::error_code ec;
  socket.set_option(asio::socket_base::linger(true, 0), ec);
  socket.close(ec);
}

void close_connection(tcp::socket& socket) {
  // Sends FIN first, so the peer reads an orderly end of stream before the descriptor goes.
  boost::system::error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  socket.close(ec);
}

// Waits (up to a second) until the peer has acknowledged everything sent,
// so a reset that follows cannot discard bytes still queued.
asio::awaitable<void> drain(tcp::socket& socket) {
  // Polls the Linux SIOCOUTQ count every millisecond, at most 1000 times. It returns at once when
  // the count is zero or the ioctl fails, and after the last try it returns regardless.
  asio::steady_timer timer(socket.get_executor());
  for (int i = 0; i < 1000; ++i) {
    int queued = 0;
    if (::ioctl(socket.native_handle(), SIOCOUTQ, &queued) != 0 || queued == 0) co_return;
    timer.expires_after(std::chrono::milliseconds(1));
    co_await timer.async_wait(nothrow);
  }
}

// Replaces each byte that is not part of valid UTF-8 with U+FFFD.
std::string valid_utf8(std::string_view s) {
  std::string out;
  // Only a starting size: each replaced byte becomes three bytes, so the output can grow past the
  // input.
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3,
    // 11110xxx gives 4. Continuation bytes and 0xF8 and above give 0, which is never good.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool good = len != 0 && i + len <= s.size();
    for (std::size_t k = 1; good && k < len; ++k) good = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (good && len > 1) {
      // Reject overlong forms, surrogates and values past U+10FFFF.
      std::uint32_t cp = c & (0xFF >> (len + 1));
      // Takes the payload bits of the lead byte, then six bits per continuation. C3 A9 gives 3,
      // then (3<<6)|0x29 = 0xE9, which is at least 0x80 and so kept. C0 80 gives 0, an overlong
      // form, so it is refused.
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      const std::uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
      good = cp >= min[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    }
    if (good) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      // Only one byte is consumed on failure, and the next byte is judged again on its own. So
      // "\xE2(" at the end of a string gives U+FFFD and then '('.
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

// Lets json::Writer emit s as a JSON string value, used where a message is spliced into hand-built
// JSON such as the control error body.
std::string json_string(std::string_view s) {
  std::string out;
  json::Writer(out).string(s);
  return out;
}

// Sets only status and body. Any other field keeps the ScriptedAnswer default, so with no headers
// response_head adds the JSON Content-Type.
ScriptedAnswer json_answer(int status, std::string body) {
  ScriptedAnswer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

// Gives a body such as {"detail":"unknown fault: x"} with the given status.
ScriptedAnswer control_error(int status, std::string_view message) {
  return json_answer(status, "{\"detail\":" + json_string(message) + "}");
}

const json::JsonValue* member(const json::JsonValue::Object& obj, std::string_view key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &it->second;
}

// Takes a signed or an unsigned JSON integer. An unsigned value above INT64_MAX, or any other kind
// of value, gives nullopt, which each caller reports as a bad field.
std::optional<std::int64_t> as_int(const json::JsonValue& v) {
  if (const auto* i = v.get_if<std::int64_t>()) return *i;
  if (const auto* u = v.get_if<std::uint64_t>())
    if (*u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(*u);
  return std::nullopt;
}

std::string to_string(beast::string_view s) { return std::string(s.data(), s.size()); }

// Reads one request into a record, keeping the header fields exactly as they
// arrive (order, spelling and repeats).
class RequestReader final : public http::basic_parser<true> {
 public:
  // Filled in by the callbacks as parsing goes; serve_http reads it once the message is complete.
  RecordedRequest request;
  bool head_only = false;
  bool expects_continue = false;
  // The version as the parser reports it, for example 11 for HTTP/1.1; it is passed to
  // quote_stream_upgrade.
  unsigned version = 11;

 private:
  void on_request_impl(http::verb method, beast::string_view method_str, beast::string_view target, int http_version,
                       boost::system::error_code&) override {
    request.method = to_string(method_str);
    request.target = to_string(target);
    version = static_cast<unsigned>(http_version);
    // A HEAD request still gets the answer's head, with its Content-Length, but serve_http leaves
    // out the body.
    head_only = method == http::verb::head;
  }
  void on_response_impl(int, beast::string_view, int, boost::system::error_code&) override {}
  void on_field_impl(http::field name, beast::string_view name_string, beast::string_view value,
                     boost::system::error_code&) override {
    // name_string is the spelling on the wire, not beast's canonical name, so a record keeps the
    // client's case. Each repeated field becomes its own entry.
    request.headers.emplace_back(to_string(name_string), to_string(value));
    // Only a value equal to "100-continue", ignoring ASCII case, sets the flag; serve_http then
    // sends 100 Continue before it reads the body.
    if (name == http::field::expect && iequals(to_string(value), "100-continue")) expects_continue = true;
  }
  void on_header_impl(boost::system::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, boost::system::error_code&) override {
    // The reserve is capped at max_body, so a huge declared length cannot reserve more than 64
    // MiB.
    if (length) request.body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*length, max_body)));
  }
  // Plain and chunked bodies both append to the same string, and returning the full size tells the
  // parser all of it was used. Chunk sizes and extensions are dropped, so a chunked body is
  // recorded already joined.
  std::size_t on_body_impl(beast::string_view body, boost::system::error_code&) override {
    request.body.append(body.data(), body.size());
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, boost::system::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, boost::system::error_code&) override {
    request.body.append(body.data(), body.size());
    return body.size();
  }
  void on_finish_impl(boost::system::error_code&) override {}
};

// One answer of a control script; an error message when it does not read.
std::optional<std::string> read_scripted_answer(const json::JsonValue& v, ScriptedAnswer& a) {
  // Fills a, which the caller has just default-constructed; a missing member leaves its default.
  // The first bad member returns at once with a partly filled a, and the caller then drops the
  // whole batch.
  const auto* obj = v.get_if<json::JsonValue::Object>();
  if (obj == nullptr) return "each answer must be an object";
  if (const auto* s = member(*obj, "status")) {
    const auto n = as_int(*s);
    // 99 and 1000 are refused; the check runs on the 64-bit value before the narrowing cast.
    if (!n || *n < 100 || *n > 999) return "status must be an integer from 100 to 999";
    a.status = static_cast<int>(*n);
  }
  if (const auto* b = member(*obj, "body")) {
    // A string is the body itself; any other JSON value is sent as its text.
    if (const auto* s = b->get_if<std::string>())
      a.body = *s;
    else
      a.body = json::to_json(*b);
  }
  if (const auto* d = member(*obj, "delay_ms")) {
    const auto n = as_int(*d);
    if (!n || *n < 0) return "delay_ms must be a non-negative integer";
    a.delay = std::chrono::milliseconds(*n);
  }
  if (const auto* f = member(*obj, "fault")) {
    const auto* s = f->get_if<std::string>();
    if (s == nullptr) return "fault must be a string";
    // Each accepted name maps to one enum value. Any other string is refused, and the message
    // quotes it.
    if (*s == "none")
      a.fault = Fault::none;
    else if (*s == "reset_before_headers")
      a.fault = Fault::reset_before_headers;
    else if (*s == "reset_mid_body")
      a.fault = Fault::reset_mid_body;
    else if (*s == "stall_body")
      a.fault = Fault::stall_body;
    else if (*s == "close_before_headers")
      a.fault = Fault::close_before_headers;
    else if (*s == "endless_body")
      a.fault = Fault::endless_body;
    else
      return "unknown fault: " + *s;
  }
  if (const auto* h = member(*obj, "headers")) {
    const auto* headers = h->get_if<json::JsonValue::Object>();
    if (headers == nullptr) return "headers must be an object of strings";
    for (const auto& [name, value] : *headers) {
      const auto* s = value.get_if<std::string>();
      if (s == nullptr) return "headers must be an object of strings";
      a.headers.emplace_back(name, *s);
    }
  }
  return std::nullopt;
}

// Builds [{method, target, path, headers:[[name,value],...], body}, ...]. Every string goes
// through valid_utf8 first, so bytes that are not UTF-8 still give valid JSON. key gets true only
// for the first key of each object.
std::string requests_json(const std::vector<RecordedRequest>& records) {
  std::string out = "[";
  json::Writer w(out);
  bool first_record = true;
  for (const RecordedRequest& r : records) {
    if (!first_record) out.push_back(',');
    first_record = false;
    out.push_back('{');
    w.key("method", true);
    w.string(valid_utf8(r.method));
    w.key("target", false);
    w.string(valid_utf8(r.target));
    w.key("path", false);
    w.string(valid_utf8(r.path()));
    w.key("headers", false);
    out.push_back('[');
    for (std::size_t i = 0; i < r.headers.size(); ++i) {
      if (i != 0) out.push_back(',');
      out.push_back('[');
      w.string(valid_utf8(r.headers[i].first));
      out.push_back(',');
      w.string(valid_utf8(r.headers[i].second));
      out.push_back(']');
    }
    out.push_back(']');
    w.key("body", false);
    w.string(valid_utf8(r.body));
    out.push_back('}');
  }
  out.push_back(']');
  return out;
}

}  // namespace

struct FakeService::Impl {
  explicit Impl(Options o) : options(o) {}

  Options options;
  std::optional<ssl::context> tls;

  // Guards scripts, standing, records, subscriptions and stream_scripts; the same mutex is lent to
  // stream_shared, so quote-stream sessions lock it too.
  mutable std::mutex mutex;
  // Keyed by (method, path); std::less<> allows look-ups without building a new key type. Each
  // queue gives out its answers in order, one per matching request.
  std::map<std::pair<std::string, std::string>, std::deque<ScriptedAnswer>, std::less<>> scripts;
  // Used for every matching request while that key's script queue is empty.
  std::map<std::pair<std::string, std::string>, std::shared_ptr<const ScriptedAnswer>, std::less<>> standing;
  std::vector<RecordedRequest> records;
  std::condition_variable recorded;  // told of every new record
  std::vector<std::string> subscriptions;
  std::deque<std::vector<std::string>> stream_scripts;
  // Counts every accepted connection, including control requests and ones whose TLS handshake
  // fails.
  std::atomic<std::size_t> accepted{0};
  // A held answer waits until this changes from the value read before its request was recorded.
  std::atomic<std::uint64_t> releases{0};  // calls of release_held_answers()
  DefaultRoutes routes;
  // Declared after routes, mutex, subscriptions and stream_scripts because members start in
  // declaration order and it keeps references to them.
  QuoteStreamShared stream_shared{routes, mutex, subscriptions, stream_scripts};

  std::uint16_t port = 0;
  // Held by pointer so the destructor can drop the acceptor before the context it belongs to.
  std::unique_ptr<asio::io_context> io;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::vector<std::thread> threads;

  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve(tcp::socket socket);
  template <class Stream>
  asio::awaitable<void> serve_http(Stream& stream, tcp::socket& socket);
  // Null when the request is to become a quote stream: an upgrade to it for
  // which no answer is scripted. Shared, so that a standing answer goes out
  // from the one copy the service keeps, however large and however often.
  std::shared_ptr<const ScriptedAnswer> respond(const RecordedRequest& request, bool stream_upgrade);
  ScriptedAnswer control(const RecordedRequest& request);

  void script(std::string method, std::string path, std::vector<ScriptedAnswer> answers) {
    std::lock_guard lock(mutex);
    // Appends to any answers still queued for the same key instead of replacing them.
    auto& queue = scripts[{std::move(method), std::move(path)}];
    for (auto& a : answers) queue.push_back(std::move(a));
  }
  void script_quote_stream(std::vector<std::string> messages) {
    std::lock_guard lock(mutex);
    stream_scripts.push_back(std::move(messages));
  }
  void set_standing_answer(std::string method, std::string path, ScriptedAnswer answer) {
    std::lock_guard lock(mutex);
    // Replaces any earlier standing answer for the key. Connections already holding the old
    // pointer still send the old answer to the end.
    standing[{std::move(method), std::move(path)}] = std::make_shared<const ScriptedAnswer>(std::move(answer));
  }
  void reset() {
    {
      std::lock_guard lock(mutex);
      scripts.clear();
      standing.clear();
      records.clear();
      subscriptions.clear();
      stream_scripts.clear();
    }
    // Called after the lock is released, so routes.reset() never runs under this mutex.
    routes.reset();
  }
};

asio::awaitable<void> FakeService::Impl::accept_loop() {
  for (;;) {
    // Each connection gets its own strand, so its coroutine's steps never overlap, while different
    // connections run on any of the four threads.
    auto [ec, socket] = co_await acceptor->async_accept(asio::make_strand(*io), nothrow);
    if (ec) {
      // Ends when the accept was cancelled or the acceptor is closed. Any other error waits 10 ms
      // and tries again.
      if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
      // E.g. too many open files: let the open connections go on, then retry.
      asio::steady_timer pause(acceptor->get_executor(), std::chrono::milliseconds(10));
      co_await pause.async_wait(nothrow);
      continue;
    }
    accepted.fetch_add(1, std::memory_order_relaxed);
    auto executor = socket.get_executor();
    // Detached: the coroutine owns the socket and ends on its own, and nothing reports its
    // outcome.
    asio::co_spawn(executor, serve(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> FakeService::Impl::serve(tcp::socket socket) {
  boost::system::error_code ignored;
  // Nagle is turned off so small answers and the staged parts of a fault go out at once.
  socket.set_option(tcp::no_delay(true), ignored);
  if (!tls) {
    co_await serve_http(socket, socket);
    co_return;
  }
  ssl::stream<tcp::socket> stream(std::move(socket), *tls);
  auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, nothrow);
  if (ec) {
    // A failed handshake gets a TCP reset, with no TLS alert written.
    reset_connection(stream.next_layer());
    co_return;
  }
  // The raw TCP socket is passed as well, so faults, draining and closing act beneath TLS.
  co_await serve_http(stream, stream.next_layer());
}

template <class Stream>
asio::awaitable<void> FakeService::Impl::serve_http(Stream& stream, tcp::socket& socket) {
  // Kept across requests, so bytes read past one request (a pipelined next one) feed the next
  // parser.
  beast::flat_buffer buffer;
  for (;;) {
    RequestReader parser;
    parser.body_limit(max_body);
    // A head over 64 KiB is refused with an error, which leads to a 400 below.
    parser.header_limit(64 * 1024);
    auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, nothrow);
    if (!ec && parser.expects_continue) {
      static constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
      std::tie(ec, n) = co_await asio::async_write(stream, asio::buffer(go_on), nothrow);
    }
    // The message may already be complete after the head, for example a request with no body, so
    // the rest is read only when the parser is not done.
    if (!ec && !parser.is_done()) std::tie(ec, n) = co_await http::async_read(stream, buffer, parser, nothrow);
    if (ec) {
      // A request the parser refuses gets a 400; a peer that went away, nothing.
      if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
          ec != http::error::end_of_stream && ec != http::error::partial_message) {
        const int status = ec == http::error::body_limit ? 413 : 400;
        const std::string text = response_head(json_answer(status, {}), false, 0);
        co_await asio::async_write(stream, asio::buffer(text), nothrow);
      }
      close_connection(socket);
      co_return;
    }

    // A reference into this iteration's parser; it stays valid until the loop goes round.
    const RecordedRequest& record = parser.request;
    const bool keep_alive = parser.keep_alive();
    const bool head_only = parser.head_only;

    const std::optional<UpgradeRequest> upgrade = quote_stream_upgrade(record, parser.version);
    // Read before the request is recorded: a release that follows the
    // record is always a later one.
    const std::uint64_t releases_before = releases.load();
    // releases_before is read before respond records the request. So a release that a test sends
    // after it sees the record always counts for this answer.
    const std::shared_ptr<const ScriptedAnswer> scripted = respond(record, upgrade.has_value());
    // respond returns null only for a quote-stream upgrade with no scripted or standing answer for
    // its route.
    if (!scripted) {
      // The connection is the session's from here on.
      co_await serve_quote_stream(stream, *upgrade, stream_shared);
      close_connection(socket);
      co_return;
    }
    const ScriptedAnswer& answer = *scripted;
    // The delay runs first; a held answer only starts waiting after it.
    if (answer.delay.count() > 0) {
      asio::steady_timer timer(socket.get_executor(), answer.delay);
      co_await timer.async_wait(nothrow);
    }
    if (answer.held) {
      asio::steady_timer timer(socket.get_executor());
      // Polls every 2 ms until release_held_answers has been called at least once since the
      // request was recorded.
      while (releases.load() == releases_before) {
        timer.expires_after(std::chrono::milliseconds(2));
        co_await timer.async_wait(nothrow);
      }
    }

    // Both faults before headers write nothing at all to the peer.
    if (answer.fault == Fault::reset_before_headers) {
      reset_connection(socket);
      co_return;
    }
    if (answer.fault == Fault::close_before_headers) {
      close_connection(socket);
      co_return;
    }
    if (answer.fault == Fault::endless_body) {
      // Headers without a length, then the body over and over until the
      // client gives up or the server stops.
      ScriptedAnswer head = answer;
      // The empty Content-Length header stops response_head from adding a real one. The header
      // loop writes it as "Content-Length: \r\n", so the find below always succeeds and the erase
      // leaves a head with no length.
      head.headers.emplace_back("Content-Length", "");
      std::string out = response_head(head, false, 0);
      out.erase(out.find("Content-Length: \r\n"), std::string_view("Content-Length: \r\n").size());
      auto [hec, hn] = co_await asio::async_write(stream, asio::buffer(out), nothrow);
      // An empty body is replaced by 64 KiB of spaces, so the loop never writes zero bytes.
      const std::string chunk = answer.body.empty() ? std::string(64 << 10, ' ') : answer.body;
      while (!hec) {
        auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(chunk), nothrow);
        if (wec) break;
      }
      close_connection(socket);
      co_return;
    }
    const bool body_allowed = status_has_body(answer.status) && !head_only;
    // Keeps the connection only when the client asked for it and the answer does not say
    // Connection: close.
    std::string out = response_head(answer, keep_alive && !wants_close(answer), answer.body.size());
    if (answer.fault != Fault::none) {
      // Half the body, then the fault.
      if (body_allowed) out.append(answer.body, 0, answer.body.size() / 2);
      auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(out), nothrow);
      if (answer.fault == Fault::reset_mid_body || wec) {
        // Drains first, so the half body reaches the peer before the RST would throw away anything
        // still queued.
        if (!wec) co_await drain(socket);
        reset_connection(socket);
        co_return;
      }
      // Stalled: hold the connection, sending nothing, until the peer closes
      // it or the server stops.
      char sink[4096];
      for (;;) {
        // Any other fault that gets here reads and discards whatever the peer sends, until a read
        // fails.
        auto [rec, rn] = co_await socket.async_read_some(asio::buffer(sink), nothrow);
        if (rec) break;
      }
      close_connection(socket);
      co_return;
    }

    // Head and body in one gathered write, the body straight from the answer.
    const std::array<asio::const_buffer, 2> parts{
        asio::buffer(out), asio::buffer(answer.body.data(), body_allowed ? answer.body.size() : 0)};
    // The body goes from the shared answer without being copied into out. For HEAD and statuses
    // with no body its part has length 0, though a HEAD head still states the size.
    auto [wec, wn] = co_await asio::async_write(stream, parts, nothrow);
    // Otherwise the loop reads the next request on the same connection.
    if (wec || !keep_alive || wants_close(answer)) {
      close_connection(socket);
      co_return;
    }
  }
}

std::shared_ptr<const ScriptedAnswer> FakeService::Impl::respond(const RecordedRequest& request, bool stream_upgrade) {
  const std::string_view target = request.target;
  const std::string_view path = path_of(target);
  // Control requests are answered before any locking, so they are never recorded and never take a
  // scripted answer.
  if (path.substr(0, control_prefix.size()) == control_prefix)
    return std::make_shared<const ScriptedAnswer>(control(request));

  std::optional<ScriptedAnswer> scripted;
  std::shared_ptr<const ScriptedAnswer> standing_answer;
  {
    std::lock_guard lock(mutex);
    // The record is stored before the look-up, and notify_all wakes any wait_for_requests waiting
    // on the count.
    records.push_back(request);
    recorded.notify_all();
    const auto key = std::make_pair(request.method, std::string(path));
    if (!scripts.empty()) {
      auto it = scripts.find(key);
      if (it != scripts.end() && !it->second.empty()) {
        // The answer is moved out, and an emptied queue stays in the map. Later requests on that
        // key fall through to the standing answer or the routes.
        scripted = std::move(it->second.front());
        it->second.pop_front();
      }
    }
    if (!scripted && !standing.empty()) {
      if (auto it = standing.find(key); it != standing.end()) standing_answer = it->second;
    }
  }
  // A one-shot answer gets a new shared_ptr; a standing answer's single copy is handed out as it
  // is.
  if (scripted) return std::make_shared<const ScriptedAnswer>(std::move(*scripted));
  if (standing_answer) return standing_answer;
  if (stream_upgrade) return nullptr;

  // The query is the text after '?', without the '?': "/a?x=1" gives "x=1", while "/a?" and "/a"
  // both give an empty query.
  const std::string_view query = path.size() < target.size() ? target.substr(path.size() + 1) : std::string_view{};
  RouteAnswer a = routes.answer(request.method, path, query, request.body);
  ScriptedAnswer out;
  out.status = a.status;
  out.body = std::move(a.body);
  out.headers = std::move(a.headers);
  return std::make_shared<const ScriptedAnswer>(std::move(out));
}

ScriptedAnswer FakeService::Impl::control(const RecordedRequest& request) {
  const std::string_view path = path_of(request.target);
  // The rest of the path after "/_control/": "/_control/script" gives "script". A name with the
  // wrong method falls through to 404.
  const std::string_view what = path.substr(control_prefix.size());
  const bool get = request.method == "GET";
  const bool post = request.method == "POST";

  if (what == "script" && post) {
    auto value = json::read_json<json::JsonValue>(request.body, json::Source::response_body);
    if (!value) return control_error(400, "body is not JSON: " + value.error().text());
    const auto* obj = value->get_if<json::JsonValue::Object>();
    if (obj == nullptr) return control_error(400, "body must be an object");
    const auto* method = member(*obj, "method");
    const auto* route = member(*obj, "path");
    const auto* answers = member(*obj, "answers");
    if (method == nullptr || !method->is<std::string>()) return control_error(400, "method must be a string");
    if (route == nullptr || !route->is<std::string>()) return control_error(400, "path must be a string");
    if (answers == nullptr || !answers->is<json::JsonValue::Array>())
      return control_error(400, "answers must be an array");
    // The whole list is read before anything is queued, so one bad answer anywhere refuses the
    // batch and leaves the queue untouched.
    std::vector<ScriptedAnswer> list;
    for (const auto& item : *answers->get_if<json::JsonValue::Array>()) {
      ScriptedAnswer a;
      if (auto error = read_scripted_answer(item, a)) return control_error(400, *error);
      list.push_back(std::move(a));
    }
    const auto count = static_cast<std::int64_t>(list.size());
    script(*method->get_if<std::string>(), *route->get_if<std::string>(), std::move(list));
    // Confirms with {"scripted":N}, where N is the number of answers appended.
    return json_answer(200, "{\"scripted\":" + std::to_string(count) + "}");
  }
  if (what == "stream_script" && post) {
    auto value = json::read_json<json::JsonValue>(request.body, json::Source::response_body);
    if (!value) return control_error(400, "body is not JSON: " + value.error().text());
    const auto* obj = value->get_if<json::JsonValue::Object>();
    const auto* messages = obj == nullptr ? nullptr : member(*obj, "messages");
    const auto* list = messages == nullptr ? nullptr : messages->get_if<json::JsonValue::Array>();
    if (list == nullptr) return control_error(400, "messages must be an array of strings");
    std::vector<std::string> texts;
    for (const auto& item : *list) {
      const auto* text = item.get_if<std::string>();
      if (text == nullptr) return control_error(400, "messages must be an array of strings");
      texts.push_back(*text);
    }
    const auto count = static_cast<std::int64_t>(texts.size());
    script_quote_stream(std::move(texts));
    return json_answer(200, "{\"scripted\":" + std::to_string(count) + "}");
  }
  if (what == "requests" && get) {
    std::vector<RecordedRequest> copy;
    {
      std::lock_guard lock(mutex);
      // The records are copied under the lock and turned into JSON after it is released.
      copy = records;
    }
    return json_answer(200, requests_json(copy));
  }
  if (what == "ws_subscriptions" && get) {
    std::string out = "[";
    {
      std::lock_guard lock(mutex);
      for (std::size_t i = 0; i < subscriptions.size(); ++i) {
        if (i != 0) out.push_back(',');
        json::Writer(out).string(valid_utf8(subscriptions[i]));
      }
    }
    out.push_back(']');
    return json_answer(200, std::move(out));
  }
  if (what == "reset" && post) {
    // Clears the records too; this reset request is not among them since control requests are
    // never recorded.
    reset();
    return json_answer(200, "{\"reset\":true}");
  }
  if (what == "stats" && get) {
    std::size_t count;
    {
      std::lock_guard lock(mutex);
      count = records.size();
    }
    // The requests count leaves out control requests, while connections_accepted counts every
    // connection.
    return json_answer(200, "{\"connections_accepted\":" + std::to_string(accepted.load()) +
                                ",\"requests\":" + std::to_string(count) + "}");
  }
  if (what == "root_certificate" && get) {
    ScriptedAnswer a = json_answer(200, root_certificate_pem());
    a.headers.emplace_back("Content-Type", "application/x-pem-file");
    return a;
  }
  return control_error(404, "Unknown control endpoint");
}

FakeService::FakeService() : FakeService(Options{}) {}

FakeService::FakeService(Options options) : impl_(std::make_unique<Impl>(options)) {
  Impl& s = *impl_;
  if (options.tls) {
    const TlsIdentity& id = tls_identity();
    s.tls.emplace(ssl::context::tls_server);
    // Turns off SSLv2, SSLv3, TLS 1.0 and TLS 1.1.
    s.tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                       ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    s.tls->use_certificate_chain(asio::buffer(id.server_certificate_pem));
    s.tls->use_private_key(asio::buffer(id.server_key_pem), ssl::context::pem);
  }

  constexpr int threads = 4;
  // The concurrency hint matches the number of threads that run the context.
  s.io = std::make_unique<asio::io_context>(threads);
  s.acceptor = std::make_unique<tcp::acceptor>(open_loopback_acceptor(*s.io, options.port));
  // The port is read from the acceptor's bound local endpoint rather than taken from options.
  s.port = s.acceptor->local_endpoint().port();

  // Spawned before the threads start, so each run() has work and does not return at once.
  asio::co_spawn(*s.io, s.accept_loop(), asio::detached);
  for (int i = 0; i < threads; ++i) s.threads.emplace_back([io = s.io.get()] { io->run(); });
}

FakeService::~FakeService() {
  Impl& s = *impl_;
  // stop makes run() return on every thread, and join waits for all of them before anything is
  // destroyed.
  s.io->stop();
  for (auto& t : s.threads) t.join();
  // Dropping the context destroys every connection still open, stalled and
  // delayed ones included; the acceptor goes first, it belongs to the context.
  s.acceptor.reset();
  s.io.reset();
}

std::uint16_t FakeService::port() const { return impl_->port; }

std::string FakeService::base_url() const {
  return std::string(impl_->options.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

void FakeService::script(std::string method, std::string path, std::vector<ScriptedAnswer> answers) {
  impl_->script(std::move(method), std::move(path), std::move(answers));
}

void FakeService::set_standing_answer(std::string method, std::string path, ScriptedAnswer answer) {
  impl_->set_standing_answer(std::move(method), std::move(path), std::move(answer));
}

void FakeService::script_quote_stream(std::vector<std::string> messages) {
  impl_->script_quote_stream(std::move(messages));
}

std::vector<RecordedRequest> FakeService::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->records;
}

bool FakeService::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  // Counts all stored records, including ones recorded before the call. Returns false on timeout,
  // and reset or clear_requests during the wait lower the count.
  return impl_->recorded.wait_for(lock, timeout, [&] { return impl_->records.size() >= count; });
}

// Atomic, with no lock. Every answer waiting at that moment goes; answers held afterwards need
// another call.
void FakeService::release_held_answers() { ++impl_->releases; }

void FakeService::clear_requests() {
  // Clears only the records; scripts, standing answers, stream scripts and subscriptions stay.
  std::lock_guard lock(impl_->mutex);
  impl_->records.clear();
}

void FakeService::reset() { impl_->reset(); }

std::vector<std::string> FakeService::ws_subscriptions() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->subscriptions;
}

std::size_t FakeService::connections_accepted() const { return impl_->accepted.load(); }

const std::string& FakeService::root_certificate_pem() { return tls_identity().root_certificate_pem; }

}  // namespace zephlar::testing
