// The node gate and the node's URL: without a node URL nothing is sent;
// with one, every request goes to the node (never to the service) at the
// node URL joined with the operation's path.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/client/core_client.hpp"
#include "tests/node/node_test_support.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/refusing_port.hpp"

namespace zephlar::testing {
namespace {

using NodeGateTest = NodeTest;

// All fourteen operations are run against a client with no node URL at all. The gate must stop
// each one before any work is done: the fake service records no request and accepts no connection,
// and no retry wait is recorded. The error is also reported as not retryable.
TEST_F(NodeGateTest, WithoutNodeUrlEveryOperationFailsBeforeAnyRequest) {
  FakeService service;
  const RetryWaits waits;
  // Many retries allowed: the gate must not use any of them.
  auto client = make_client(config_for(service.base_url(), {.max_retries = 7}));
  ASSERT_NE(client, nullptr);
  ASSERT_FALSE(client->has_node());
  // Pins the table size, so the loop below covers the whole table. Adding or removing an operation
  // makes this fail first, rather than silently changing what the gate test covers.
  ASSERT_EQ(node_operations().size(), 14u);

  for (const NodeOperation& op : node_operations()) {
    SCOPED_TRACE(op.name);
    const NodeOutcome outcome = op.call(client);
    ASSERT_FALSE(outcome) << outcome_text(outcome);
    EXPECT_TRUE(outcome.error().is<CoreError::NodeNotConfigured>());
    EXPECT_EQ(outcome.error().to_string(),
              "Node URL not configured. This operation requires a connected RGB Lightning Node.");
    EXPECT_FALSE(outcome.error().is_retryable());
  }
  // These checks run once, after every operation has been tried, so they cover all fourteen calls
  // together.
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(service.connections_accepted(), 0u);
  // RetryWaits records one entry per wait before a repeated try. Empty therefore means no
  // operation was ever retried, even though seven retries were allowed.
  EXPECT_TRUE(waits.waits().empty());
}

// node_client() is what separates an absent node URL from an empty one. Absent gives a
// NodeNotConfigured error; an empty string gives a usable node client.
TEST_F(NodeGateTest, NodeClientIsTheGate) {
  auto without = make_client(config_for("http://127.0.0.1:1"));
  ASSERT_NE(without, nullptr);
  const auto refused = without->node_client();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<CoreError::NodeNotConfigured>());

  // An empty node URL still builds a node client: it fails only when used.
  auto with_empty = make_client(config_for("http://127.0.0.1:1", {.node_url = std::string()}));
  ASSERT_NE(with_empty, nullptr);
  const auto node = with_empty->node_client();
  ASSERT_TRUE(node);
  // The empty string is kept as the base URL as given, with no default put in its place.
  EXPECT_EQ(node.value()->base_url(), "");
}

// An empty node URL passes the gate, which looks only at whether a node URL is present. Each
// operation is then tried and fails as a Network error, "HTTP request failed", instead of
// NodeNotConfigured.
TEST_F(NodeGateTest, EmptyNodeUrlIsTriedAndFailsAsARequestFailure) {
  auto client = make_client(config_for("http://127.0.0.1:1", {.node_url = std::string()}));
  ASSERT_NE(client, nullptr);
  for (const NodeOperation& op : node_operations()) {
    SCOPED_TRACE(op.name);
    const NodeOutcome outcome = op.call(client);
    ASSERT_FALSE(outcome) << outcome_text(outcome);
    ASSERT_TRUE(outcome.error().is<CoreError::Network>()) << outcome.error().to_string();
    EXPECT_EQ(outcome.error().to_string(), "Network error: HTTP request failed");
  }
}

// Unlike the gate's refusal, the request failure from an empty URL is retried. unlock_wallet is
// used as the sample operation.
TEST_F(NodeGateTest, EmptyNodeUrlIsTriedMaxRetriesPlusOneTimes) {
  const RetryWaits waits;
  auto client = make_client(config_for("http://127.0.0.1:1", {.node_url = std::string(), .max_retries = 2}));
  ASSERT_NE(client, nullptr);
  const NodeOutcome outcome = node_operation("unlock_wallet").call(client);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().to_string(), "Network error: HTTP request failed");
  // Two waits: three tries in all.
  EXPECT_EQ(waits.waits().size(), 2u);
}

// A port that refuses connections gives a different message, "Connection failed", from the
// empty-URL case's "HTTP request failed". The three names cover a GET, a POST with "{}" and a POST
// with a password body.
TEST_F(NodeGateTest, RefusedConnectionFailsWithConnectionFailed) {
  const zephlar::testing::RefusingPort refusing;
  const std::string closed_url = refusing.base_url();
  auto client = make_client(config_for("http://127.0.0.1:1", {.node_url = closed_url}));
  ASSERT_NE(client, nullptr);
  for (const std::string_view name : {"get_rgb_node_info", "get_btc_balance", "init_wallet"}) {
    SCOPED_TRACE(name);
    const NodeOutcome outcome = node_operation(name).call(client);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().to_string(), "Network error: Connection failed");
  }
}

struct UrlCase {
  std::string_view suffix;  // appended to the fake node's base URL
  std::string_view prefix;  // expected in front of every operation's path
};

// Any number of trailing slashes is removed, and the rest of the path is kept, including inner
// slashes. For example, base + "/rgb/node//" with "/nodeinfo" gives the target
// "/rgb/node/nodeinfo". A bare "/" or "///" gives the path at the root.
TEST_F(NodeGateTest, NodeUrlLosesItsTrailingSlashesAndKeepsItsPath) {
  const UrlCase cases[] = {
      {"", ""}, {"/", ""}, {"///", ""}, {"/api", "/api"}, {"/api/", "/api"}, {"/rgb/node//", "/rgb/node"},
  };
  FakeService node;
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(std::string(c.suffix));
    auto client = make_client(config_for("http://127.0.0.1:1", {.node_url = node.base_url() + std::string(c.suffix)}));
    ASSERT_NE(client, nullptr);
    for (const NodeOperation& op : node_operations()) {
      SCOPED_TRACE(op.name);
      // Clearing before each call leaves only this operation's request in the list read below.
      node.clear_requests();
      const NodeOutcome outcome = op.call(client);
      const auto requests = node.requests();
      // Exactly one request is expected for every case, including the prefixed ones, whose outcome
      // is not checked.
      ASSERT_EQ(requests.size(), 1u) << outcome_text(outcome);
      EXPECT_EQ(requests[0].target, std::string(c.prefix) + std::string(op.path));
      // The fake node serves its paths at the root only.
      if (c.prefix.empty()) {
        EXPECT_TRUE(outcome) << outcome_text(outcome);
      }
    }
  }
}

// The node URL ends in "/" and the client has an API key. Even so, no node request may reach the
// service, carry an Authorization header, or hold the key in any header value.
TEST_F(NodeGateTest, NodeRequestsGoToTheNodeOnlyAndCarryNoApiKey) {
  FakeService service;
  FakeService node;
  auto config = config_for(service.base_url(), {.node_url = node.base_url() + "/"});
  config.api_key = "secret-api-key";
  auto client = make_client(config);
  ASSERT_TRUE(client);

  for (const NodeOperation& op : node_operations()) {
    const NodeOutcome outcome = op.call(client);
    EXPECT_TRUE(outcome) << op.name << ": " << outcome_text(outcome);
  }
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(service.connections_accepted(), 0u);

  const auto requests = node.requests();
  // Each call runs to its end before the next one starts. The recorded requests therefore line up
  // one for one with the table, which the indexed loop below relies on.
  ASSERT_EQ(requests.size(), node_operations().size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(node_operations()[i].name);
    EXPECT_EQ(requests[i].path(), node_operations()[i].path);
    EXPECT_FALSE(requests[i].header("Authorization"));
    for (const auto& [name, value] : requests[i].headers) {
      EXPECT_EQ(value.find("secret-api-key"), std::string::npos) << name;
    }
  }
}

}  // namespace
}  // namespace zephlar::testing
