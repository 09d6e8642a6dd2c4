// What counts as an answer, and how a transfer moves from hop to hop: a
// header block cut short is no answer; only the redirect codes are
// followed, each hop with its own method, headers and proxy.
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <string>
#include <variant>
#include <vector>

#include "core/http/test_roots.hpp"
#include "tests/http/http_test_support.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/polling.hpp"
#include "tests/support/scripted_http_peer.hpp"

namespace zephlar::testing {
namespace {

// "METHOD target" of each request.
std::vector<std::string> request_lines(const std::vector<RecordedRequest>& requests) {
  std::vector<std::string> lines;
  for (const auto& r : requests) lines.push_back(r.method + " " + r.target);
  return lines;
}

JsonValue quote_body() {
  JsonValue::Object body;
  body["from_asset"] = JsonValue("BTC");
  body["to_asset"] = JsonValue("USDT");
  return JsonValue(body);
}

class AnswersAndHopsTest : public HttpTest {};

// Each cut-short block ends before the empty line that closes the headers, including one that
// stops after the final CR but before its LF, and one whose 100 Continue is whole but whose real
// answer is not; GET and POST must fail alike.
TEST_F(AnswersAndHopsTest, AHeaderBlockCutShortIsAFailedSend) {
  struct Case {
    std::string name;
    std::string bytes;  // sent for every try, then the connection closes
  };
  const std::vector<Case> cut_short = {
      {"1.1 status line only", "HTTP/1.1 200 OK\r\n"},
      {"1.1 error status line only", "HTTP/1.1 404 Not Found\r\n"},
      {"1.0 part of a header", "HTTP/1.0 200 OK\r\nX: y"},
      {"1.1 after a whole Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n"},
      {"1.0 after a whole Content-Length", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n"},
      {"1.1 before the last line feed", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r"},
      {"redirect cut short", "HTTP/1.1 302 Found\r\nLocation: /t/elsewhere\r\n"},
      {"after an interim answer", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"},
  };
  for (const auto& c : cut_short) {
    for (const bool post : {false, true}) {
      SCOPED_TRACE(c.name + (post ? " POST" : " GET"));
      // The peer replays the same bytes on each new connection and closes it, so every retry meets
      // the same cut-short answer.
      ScriptedHttpPeer peer({c.bytes});
      // With the default single draw of 0.5 and a zero wait, the retries run at once while each
      // requested wait is still recorded.
      BackoffRecorder backoff;
      // Two retries allow three tries in all, which is why three identical request lines are
      // expected below.
      const auto client = make_client(peer.base_url(), 2);
      const auto result =
          post ? run_task(client->post<JsonValue>("/t/cut", quote_body())) : run_task(client->get<JsonValue>("/t/cut"));
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().to_string(), "Network error: HTTP request failed");
      const auto* network = result.error().get_if<CoreError::Network>();
      ASSERT_TRUE(network && network->source);
      // The cause is reported as kind other, not as a timeout or a refused connection.
      EXPECT_EQ(network->source->kind, http::HttpError::Kind::other);
      // Tried as often as the loop allows, and never anywhere else.
      EXPECT_EQ(request_lines(peer.requests()),
                std::vector<std::string>(3, (post ? "POST" : "GET") + std::string(" /t/cut")));
      // One recorded wait before each of the two retries; the second is about double the first
      // (225 against 112).
      EXPECT_EQ(backoff.sleeps(), (std::vector<long long>{112, 225}));
    }
  }

  // The empty line is what makes an answer, with or without a length.
  const std::vector<std::pair<std::string, std::string>> whole = {
      {"HTTP/1.0 200 OK\r\n\r\n{}", "ok"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", "ok"},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", "ok"},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", "API error (404): Not Found"},
      {"HTTP/1.0 404 Not Found\r\n\r\n", "API error (404): Not Found"},
  };
  // A single request per case also shows that a whole 404 is handed back as an API error and not
  // retried, although this client allows two retries.
  for (const auto& [bytes, expected] : whole) {
    SCOPED_TRACE(bytes);
    ScriptedHttpPeer peer({bytes});
    const auto client = make_client(peer.base_url(), 2);
    const auto result = run_task(client->get<JsonValue>("/t/whole"));
    EXPECT_EQ(result.ok() ? "ok" : result.error().to_string(), expected);
    EXPECT_EQ(peer.requests().size(), 1u);
  }
}

// Codes 300, 304, 305, 306 and 399 are answers even though they carry a Location; 301, 302 and 303
// turn the POST into a bodiless GET, while 307 and 308 resend the POST with its body.
TEST_F(AnswersAndHopsTest, OnlyTheRedirectCodesAreFollowed) {
  struct Case {
    int status;
    std::string outcome;          // "ok" or the error's text
    std::string followed_method;  // of the request sent to the Location, if any
  };
  const std::vector<Case> cases = {
      {300, "API error (300): Multiple Choices", ""},
      {304, "API error (304): Not Modified", ""},
      {305, "API error (305): Use Proxy", ""},
      {306, "API error (306): Unknown error", ""},
      {399, "API error (399): Unknown error", ""},
      {301, "ok", "GET"},
      {302, "ok", "GET"},
      {303, "ok", "GET"},
      {307, "ok", "POST"},
      {308, "ok", "POST"},
  };
  // One client serves every case; service.reset clears the scripts and the recorded requests
  // between cases.
  FakeService service;
  const auto client = make_client(service.base_url(), 2);
  // This is the exact serialized body that a 307 or 308 hop must carry again.
  const std::string sent = json::to_json(quote_body());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    service.reset();
    // A 304 never has a body.
    const std::string own_body = c.status == 304 ? "" : "see elsewhere";
    // Every status carries a Location, so a code that is not followed is shown by the client's
    // choice and not by a missing header.
    service.script("POST", "/api/v1/market/quote", {answer(c.status, own_body, {{"Location", "/t/elsewhere"}})});
    service.script("GET", "/t/elsewhere", {answer(200, "{\"moved\":\"get\"}")});
    service.script("POST", "/t/elsewhere", {answer(200, "{\"moved\":\"post\"}")});
    const auto result = run_task(client->post<JsonValue>("/api/v1/market/quote", quote_body()));
    EXPECT_EQ(result.ok() ? "ok" : result.error().to_string(), c.outcome);
    const auto requests = service.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].method + " " + requests[0].target, "POST /api/v1/market/quote");
    if (c.followed_method.empty()) {
      // The answer: one request, nothing sent to the Location.
      EXPECT_EQ(requests.size(), 1u);
      const auto* api = result.ok() ? nullptr : result.error().get_if<CoreError::Api>();
      ASSERT_NE(api, nullptr);
      EXPECT_EQ(api->status, c.status);
      // The body of an unfollowed redirect code becomes the error's details, unchanged.
      EXPECT_EQ(api->details, own_body);
      continue;
    }
    ASSERT_EQ(requests.size(), 2u);
    const auto& moved = requests[1];
    EXPECT_EQ(moved.method + " " + moved.target, c.followed_method + " /t/elsewhere");
    if (c.followed_method == "GET") {
      // A GET carries no body and no content type, redirected or not.
      EXPECT_EQ(header_names(moved), std::vector<std::string>{"host"});
      EXPECT_EQ(moved.body, "");
    } else {
      // The resent POST carries only these three headers, in this order, with the same content
      // type and body as the first hop.
      EXPECT_EQ(header_names(moved), (std::vector<std::string>{"host", "content-type", "content-length"}));
      EXPECT_EQ(moved.header("Content-Type"), "application/json");
      EXPECT_EQ(moved.body, sent);
    }
  }

  // A GET answered 303 stays a GET, just as bare.
  service.reset();
  service.script("GET", "/t/see", {answer(303, "", {{"Location", "/t/elsewhere"}})});
  service.script("GET", "/t/elsewhere", {answer(200)});
  const auto seen = run_task(client->get<JsonValue>("/t/see"));
  ASSERT_TRUE(seen.ok()) << seen.error().to_string();
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(request_lines(requests), (std::vector<std::string>{"GET /t/see", "GET /t/elsewhere"}));
  EXPECT_EQ(header_names(requests[1]), std::vector<std::string>{"host"});
}

// Each hop resolves against the URL of the hop before it: "c?x=1" from /t/a/b gives /t/a/c?x=1;
// the scheme-relative "//host:port/t/d/e" keeps the scheme; "../f" from /t/d/e gives /t/f; the
// fragment of the absolute URL never reaches the request target.
TEST_F(AnswersAndHopsTest, EachLocationIsResolvedAgainstItsOwnHop) {
  FakeService service;
  const std::string authority = "127.0.0.1:" + std::to_string(service.port());
  service.script("GET", "/t/a/b", {answer(302, "", {{"Location", "c?x=1"}})});
  service.script("GET", "/t/a/c", {answer(307, "", {{"Location", "//" + authority + "/t/d/e"}})});
  service.script("GET", "/t/d/e", {answer(308, "", {{"Location", "../f"}})});
  service.script("GET", "/t/f", {answer(301, "", {{"Location", service.base_url() + "/t/g#part"}})});
  service.script("GET", "/t/g", {answer(200, "{\"end\":true}")});
  // No retries here, so each target may appear once in the expected list.
  const auto client = make_client(service.base_url());
  const auto result = run_task(client->get<JsonValue>("/t/a/b"));
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  EXPECT_EQ(request_lines(service.requests()),
            (std::vector<std::string>{"GET /t/a/b", "GET /t/a/c?x=1", "GET /t/d/e", "GET /t/f", "GET /t/g"}));
}

TEST_F(AnswersAndHopsTest, TheTimeOutCoversEveryHop) {
  // Each hop alone fits well in the time-out; together they do not.
  FakeService service;
  const std::vector<std::string> hops = {"/t/h1", "/t/h2", "/t/h3", "/t/h4", "/t/h5", "/t/end"};
  // Five redirects, each hop pointing to the next; /t/end is reached only after 5 × 400 ms = 2 s,
  // well past the 1 s limit that expires during the third hop.
  for (std::size_t i = 0; i + 1 < hops.size(); ++i) {
    ScriptedAnswer slow = answer(307, "", {{"Location", hops[i + 1]}});
    slow.delay = 400ms;
    service.script("GET", hops[i], {slow});
  }
  service.script("GET", "/t/end", {answer(200)});
  // No retries, so the time-out ends the whole transfer instead of starting a new try.
  const auto client = make_client(service.base_url(), 0, 1s);
  const auto result = run_task(client->get<JsonValue>("/t/h1"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().to_string(), "Request timed out after 1s");
  for (const auto& r : service.requests()) EXPECT_NE(r.target, "/t/end");
}

TEST_F(AnswersAndHopsTest, EveryHopIsSentOnceAndCanBeCancelled) {
  using namespace boost::asio::experimental::awaitable_operators;
  FakeService service;
  // The redirected POST goes out on the kept-alive connection, which dies
  // once the server has read it: the try fails, nothing is sent again.
  ScriptedAnswer dropped;
  dropped.fault = ScriptedAnswer::Fault::close_before_headers;
  service.script("POST", "/t/go", {answer(307, "", {{"Location", "/t/dropped"}})});
  // With no retries configured, the queued 200 could be reached only if the client sent the
  // dropped hop a second time; the failure and the two recorded requests show that it does not.
  service.script("POST", "/t/dropped", {dropped, answer(200)});
  const auto client = make_client(service.base_url());
  const auto result = run_task(client->post<JsonValue>("/t/go", quote_body()));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().to_string(), "Network error: HTTP request failed");
  EXPECT_EQ(request_lines(service.requests()), (std::vector<std::string>{"POST /t/go", "POST /t/dropped"}));

  // A cancellation reaches the transfer in a later hop too.
  service.reset();
  ScriptedAnswer slow = answer(200);
  slow.delay = 30s;
  service.script("GET", "/t/to-slow", {answer(302, "", {{"Location", "/t/slow"}})});
  service.script("GET", "/t/slow", {slow});
  const auto start = std::chrono::steady_clock::now();
  // The || operator races the transfer against a poll that completes once the slow hop has been
  // asked; when the poll wins, the transfer is cancelled and the variant holds monostate at index
  // 1.
  const auto outcome = run_task([&]() -> asio::awaitable<std::variant<CoreResult<JsonValue>, std::monostate>> {
    co_return co_await (client->get<JsonValue>("/t/to-slow") || when([&] { return service.requests().size() == 2; }));
  }());
  EXPECT_EQ(outcome.index(), 1u);
  // The slow answer is held for 30 s, so finishing in under 15 s shows that the cancellation ended
  // the second hop instead of waiting for its answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
}

// The proxy of each hop is the one the environment names for that hop's
// scheme: an http URL redirected to an https one, and back.
TEST_F(AnswersAndHopsTest, EachHopTakesTheProxyOfItsOwnScheme) {
  // Trusts the fake services' root certificate for this test only, so the TLS service can be
  // reached; the destructor removes it even when an assertion returns early.
  struct TrustedTestRoot {
    TrustedTestRoot() { http::testing::add_trusted_root_for_tests(FakeService::root_certificate_pem()); }
    ~TrustedTestRoot() { http::testing::clear_trusted_roots_for_tests(); }
  } trusted;
  FakeService origin;
  FakeService secure{FakeService::Options{.tls = true}};
  // The proxy is a plain fake service: it answers the absolute-URL requests scripted below, while
  // a CONNECT, which nothing scripts, ends the transfer with a failed connection.
  FakeService proxy;
  const std::string to_secure = secure.base_url() + "/t/end";
  const std::string to_origin = origin.base_url() + "/t/end";
  const std::string secure_authority = "127.0.0.1:" + std::to_string(secure.port());

  struct Case {
    std::string name;
    std::vector<std::pair<const char*, std::string>> env;
    std::string start;                   // "http" or "https"
    std::string outcome;                 // the body's "via", or the error's text
    std::vector<std::string> proxy_saw;  // what reached the proxy
  };
  const std::string p = proxy.base_url();
  // A request sent through a proxy names the full URL as its target, which is how the proxy's
  // records show which hop went through it.
  const std::string first_via_proxy = "GET " + origin.base_url() + "/t/hop";
  const std::string connect = "CONNECT " + secure_authority;
  const std::string refused = "Network error: Connection failed";
  const std::vector<Case> cases = {
      {"HTTP_PROXY, http to https", {{"HTTP_PROXY", p}}, "http", "secure", {first_via_proxy}},
      {"http_proxy, http to https", {{"http_proxy", p}}, "http", "secure", {first_via_proxy}},
      {"HTTPS_PROXY, http to https", {{"HTTPS_PROXY", p}}, "http", refused, {connect}},
      {"https_proxy, http to https", {{"https_proxy", p}}, "http", refused, {connect}},
      {"ALL_PROXY, http to https", {{"ALL_PROXY", p}}, "http", refused, {first_via_proxy, connect}},
      {"all_proxy, http to https", {{"all_proxy", p}}, "http", refused, {first_via_proxy, connect}},
      {"NO_PROXY, http to https",
       {{"HTTP_PROXY", p}, {"HTTPS_PROXY", p}, {"NO_PROXY", "127.0.0.1"}},
       "http",
       "secure",
       {}},
      {"no_proxy, http to https",
       {{"http_proxy", p}, {"https_proxy", p}, {"no_proxy", "127.0.0.1"}},
       "http",
       "secure",
       {}},
      {"HTTP_PROXY, https to http", {{"HTTP_PROXY", p}}, "https", "proxy", {"GET " + to_origin}},
      {"http_proxy, https to http", {{"http_proxy", p}}, "https", "proxy", {"GET " + to_origin}},
      {"HTTPS_PROXY, https to http", {{"HTTPS_PROXY", p}}, "https", refused, {connect}},
      {"https_proxy, https to http", {{"https_proxy", p}}, "https", refused, {connect}},
      // A CGI program's HTTP_PROXY may come from a request header.
      {"CGI, https to http", {{"HTTP_PROXY", p}, {"REQUEST_METHOD", "GET"}}, "https", "origin", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared before and right after each run, so one case's variables never reach the next case
    // or a later test.
    clear_proxy_environment();
    // All three services forget the previous case's scripts and requests.
    for (FakeService* s : {&origin, &secure, &proxy}) s->reset();
    origin.script("GET", "/t/hop", {answer(307, "", {{"Location", to_secure}})});
    origin.script("GET", "/t/end", {answer(200, "{\"via\":\"origin\"}")});
    secure.script("GET", "/t/hop", {answer(307, "", {{"Location", to_origin}})});
    secure.script("GET", "/t/end", {answer(200, "{\"via\":\"secure\"}")});
    // As a proxy, it answers the absolute URLs itself.
    proxy.script("GET", origin.base_url() + "/t/hop", {answer(307, "", {{"Location", to_secure}})});
    proxy.script("GET", to_origin, {answer(200, "{\"via\":\"proxy\"}")});
    // The third argument of setenv overwrites any value already set.
    for (const auto& [name, value] : c.env) ::setenv(name, value.c_str(), 1);
    const auto client = make_client(c.start == "http" ? origin.base_url() : secure.base_url());
    const auto result = run_task(client->get<JsonValue>("/t/hop"));
    clear_proxy_environment();
    std::string outcome;
    if (!result.ok()) {
      outcome = result.error().to_string();
    } else if (const auto* object = result->get_if<JsonValue::Object>()) {
      // A "via" that is not a string shows as "?", so a wrong body type fails the comparison
      // instead of crashing.
      outcome = object->at("via").get_if<std::string>() ? *object->at("via").get_if<std::string>() : "?";
    }
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(request_lines(proxy.requests()), c.proxy_saw);
  }
}

TEST_F(AnswersAndHopsTest, ARedirectsBodyIsBoundedAsAnAnswersIs) {
  // A redirect's body is read and dropped under the bound of an answer's
  // body: one without end, or one announced beyond the bound, ends the try
  // as the same failed body read as an answer's, and the hop it points to
  // is never asked. Without the bound an endless one would hold the try
  // until the time-out.
  constexpr std::size_t body_bound = 256 << 10;
  const std::vector<std::pair<std::string, std::string>> to_next = {{"Location", "/t/next"}};
  // An endless body with nothing written up front; only the redirect codes get a Location, so the
  // 200 stays a plain answer.
  const auto endless = [&](int status) {
    ScriptedAnswer a = fault(ScriptedAnswer::Fault::endless_body, status, "");
    if (status != 200) a.headers = to_next;
    return a;
  };
  // One byte over the bound, announced through Content-Length.
  const std::string beyond(body_bound + 1, ' ');
  struct Case {
    std::string name;
    ScriptedAnswer redirect;
    ScriptedAnswer answer;  // the same body on an answer
  };
  const std::vector<Case> cases = {
      {"endless 302", endless(302), endless(200)},
      {"endless 307", endless(307), endless(200)},
      {"302 announced beyond the bound", answer(302, beyond, to_next), answer(200, beyond)},
      {"308 announced beyond the bound", answer(308, beyond, to_next), answer(200, beyond)},
  };
  FakeService service;
  // No retries and a 60 s time-out, so an endless body can end the try only by reaching the body
  // bound, not by timing out.
  const auto client = make_client(service.base_url(), 0, 60s, body_bound);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.reset();
    service.script("GET", "/t/answer", {c.answer});
    service.script("GET", "/t/hop", {c.redirect});
    service.script("GET", "/t/next", {answer(200)});
    const auto answered = run_task(client->get<JsonValue>("/t/answer"));
    const auto redirected = run_task(client->get<JsonValue>("/t/hop"));
    ASSERT_FALSE(answered.ok());
    ASSERT_FALSE(redirected.ok());
    EXPECT_EQ(redirected.error().to_string(), "Network error: HTTP request failed");
    const auto* from_answer = answered.error().get_if<CoreError::Network>();
    const auto* from_redirect = redirected.error().get_if<CoreError::Network>();
    ASSERT_TRUE(from_answer && from_answer->source) << answered.error().to_string();
    ASSERT_TRUE(from_redirect && from_redirect->source) << redirected.error().to_string();
    // The redirect's failure must match the answer's in kind, code and message, meaning it is the
    // same failed body read.
    EXPECT_EQ(from_redirect->source->kind, from_answer->source->kind);
    EXPECT_EQ(from_redirect->source->code, from_answer->source->code);
    EXPECT_EQ(from_redirect->source->message, from_answer->source->message);
    // /t/next never shows up, so the redirect's target was never asked.
    EXPECT_EQ(request_lines(service.requests()), (std::vector<std::string>{"GET /t/answer", "GET /t/hop"}));
  }
}

}  // namespace
}  // namespace zephlar::testing
