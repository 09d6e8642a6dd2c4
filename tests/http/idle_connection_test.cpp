// A kept-alive connection that the server closed while it sat idle is never
// used for the next request: front ends close idle connections after a
// time-out, and a bot that calls once a minute meets one on nearly every
// call. With no retries allowed, every such call must still succeed, on a
// fresh connection and with one request reaching the server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/http/test_roots.hpp"
#include "tests/http/http_test_support.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/idle_closing_server.hpp"

namespace zephlar::testing {
namespace {

using Close = IdleClosingServer::Close;

class IdleConnectionTest : public HttpTest {
 protected:
  IdleConnectionTest() { http::testing::add_trusted_root_for_tests(FakeService::root_certificate_pem()); }
  ~IdleConnectionTest() override { http::testing::clear_trusted_roots_for_tests(); }
};

struct Case {
  std::string name;
  bool tls;
  Close how;
};

const std::vector<Case> cases = {
    {"https, close_notify then FIN", true, Close::close_notify_then_fin},
    {"https, FIN", true, Close::fin},
    {"https, reset", true, Close::reset},
    {"http, FIN", false, Close::fin},
    {"http, reset", false, Close::reset},
};

CoreResult<JsonValue> call(http::HttpClient& client, bool post, const std::string& path) {
  if (!post) return run_task(client.get<JsonValue>(path));
  JsonValue::Object body;
  body["path"] = JsonValue(path);
  return run_task(client.post<JsonValue>(path, JsonValue(body)));
}

// The error of a failed call with the transport's own words for it.
std::string failure(const CoreResult<JsonValue>& result) {
  if (result.ok()) return "";
  std::string text = result.error().to_string();
  const auto* network = result.error().get_if<CoreError::Network>();
  if (network != nullptr && network->source) text += " (" + network->source->message + ")";
  return text;
}

TEST_F(IdleConnectionTest, ACallAfterTheServerClosedTheIdleConnectionSucceedsWithOneRequest) {
  for (const auto& c : cases) {
    for (const bool post : {false, true}) {
      SCOPED_TRACE(c.name + (post ? ", POST" : ", GET"));
      IdleClosingServer server(c.tls);
      const auto client = make_client(server.base_url(), 0);
      ASSERT_TRUE(client);
      constexpr int calls = 3;
      for (int i = 0; i < calls; ++i) {
        const auto result = call(*client, post, "/call/" + std::to_string(i));
        ASSERT_TRUE(result.ok()) << "call " << i << ": " << failure(result);
        // The connection the call used sits idle in the pool; the server
        // closes it before the next call.
        ASSERT_EQ(server.close_idle_connections(c.how), 1u);
      }
      const auto requests = server.requests();
      ASSERT_EQ(requests.size(), static_cast<std::size_t>(calls));
      for (int i = 0; i < calls; ++i) {
        EXPECT_EQ(requests[i].method, post ? "POST" : "GET");
        EXPECT_EQ(requests[i].path, "/call/" + std::to_string(i));
        EXPECT_EQ(requests[i].connection, static_cast<std::size_t>(i + 1));
      }
      EXPECT_EQ(server.connections_accepted(), static_cast<std::size_t>(calls));
    }
  }
}

TEST_F(IdleConnectionTest, ALiveConnectionIsStillReused) {
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    IdleClosingServer server(tls);
    const auto client = make_client(server.base_url(), 0);
    ASSERT_TRUE(client);
    for (const bool post : {false, true, false}) ASSERT_TRUE(call(*client, post, "/kept").ok());
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(server.connections_accepted(), 1u);
  }
}

// Each hop of a redirect takes a pooled connection of its own server; both
// were closed while idle.
TEST_F(IdleConnectionTest, EveryHopOfARedirectAvoidsAClosedIdleConnection) {
  for (const auto& c : cases) {
    for (const bool post : {false, true}) {
      SCOPED_TRACE(c.name + (post ? ", POST" : ", GET"));
      IdleClosingServer first(c.tls);
      IdleClosingServer second(c.tls);
      first.redirect("/moved", second.base_url() + "/here");
      const auto client = make_client(first.base_url(), 0);
      ASSERT_TRUE(client);
      for (int i = 0; i < 2; ++i) {
        const auto result = call(*client, post, "/moved");
        ASSERT_TRUE(result.ok()) << "call " << i << ": " << failure(result);
        ASSERT_EQ(first.close_idle_connections(c.how), 1u);
        ASSERT_EQ(second.close_idle_connections(c.how), 1u);
      }
      // 307 sends the same request again, body and all.
      for (const auto* server : {&first, &second}) {
        const auto requests = server->requests();
        ASSERT_EQ(requests.size(), 2u);
        for (const auto& r : requests) EXPECT_EQ(r.method, post ? "POST" : "GET");
        EXPECT_EQ(server->connections_accepted(), 2u);
      }
    }
  }
}

}  // namespace
}  // namespace zephlar::testing
