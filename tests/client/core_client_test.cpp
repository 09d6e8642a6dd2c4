#include "core/client/core_client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "core/json/value.hpp"
#include "tests/client/market_data.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/task_runner.hpp"
#include "tests/support/test_clients.hpp"

namespace zephlar::client {
namespace {

using namespace std::chrono_literals;
using zephlar::testing::config_for;
using zephlar::testing::FakeService;
using zephlar::testing::make_client;
using zephlar::testing::run_task;

// One conversion case: the input in seconds and the whole nanosecond count that
// timeout_from_seconds must return.
struct TimeoutCase {
  double seconds;
  std::int64_t nanos;
};

TEST(TimeoutFromSecondsTest, RoundsToTheNearestNanosecondTiesToEven) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  // Halves round to the even neighbour. 1/1024 s is 976562.5 ns and gives 976562, while 3/1024 s
  // is 2929687.5 ns and gives 2929688. 4e-10 s is 0.4 ns and rounds to 0, and 6e-10 s rounds to 1.
  // 2^63 ns is about 9223372036.85 s, so 9223372036 s still fits exactly, while 9223372037 s
  // saturates at max instead of failing.
  const TimeoutCase cases[] = {
      {0.0, 0},
      {-0.0, 0},
      {30.0, 30'000'000'000},
      {0.1, 100'000'000},  // 0.1000000000000000055...
      {2.5, 2'500'000'000},
      {1e-9, 1},
      {0.3, 300'000'000},
      {1.0 / 1024, 976'562},      // 976562.5 exactly: the even neighbour
      {3.0 / 1024, 2'929'688},    // 2929687.5 exactly: the even neighbour
      {5.0 / 1024, 4'882'812},    // 4882812.5
      {1.0 / 2048, 488'281},      // 488281.25
      {3.0 / 2048, 1'464'844},    // 1464843.75
      {std::ldexp(1.0, -31), 0},  // 0.4656... ns
      {std::numeric_limits<double>::denorm_min(), 0},
      {4e-10, 0},
      {6e-10, 1},
      {9'223'372'036.0, 9'223'372'036'000'000'000},
      // From 2^63 ns up to 2^64 s: held at the largest count.
      {9'223'372'037.0, max},
      {1e15, max},
      {18446744073709549568.0, max},  // the largest double below 2^64
  };
  // ASSERT stops at the first case that converts to an error, because that case has no count to
  // read.
  for (const auto& c : cases) {
    auto converted = timeout_from_seconds(c.seconds);
    ASSERT_TRUE(converted) << c.seconds << ": " << converted.error().to_string();
    EXPECT_EQ(converted->count(), c.nanos) << c.seconds;
  }
}

TEST(TimeoutFromSecondsTest, RefusesValuesWithoutADuration) {
  // Any negative value is refused, even -1e-300, although -0.0 is accepted above. Both infinities,
  // NaN and everything from 2^64 seconds up are refused too.
  const double refused[] = {-1e-300,
                            -1.0,
                            -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN(),
                            18446744073709551616.0,  // 2^64
                            1e300};
  for (double seconds : refused) {
    auto converted = timeout_from_seconds(seconds);
    ASSERT_FALSE(converted) << seconds;
    EXPECT_TRUE(converted.error().is<CoreError::Config>());
    // rfind with position 0 can only match at the start, so this checks the message prefix and
    // leaves the tail that carries the value free.
    EXPECT_EQ(converted.error().to_string().rfind("Configuration error: timeout must be", 0), 0u)
        << converted.error().to_string();
  }
  auto config = config_for("http://127.0.0.1:1");
  config.timeout = -5.0;
  // create itself refuses the bad timeout, so the unreachable base URL is never used. The value
  // prints as -5, without trailing decimals.
  auto created = CoreClient::create(config);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().to_string(),
            "Configuration error: timeout must be a finite number of seconds from 0 up to 2^64, got -5");
}

TEST(CoreClientTest, KeepsTheConfigurationAndSharesOneServiceClient) {
  CoreConfig config;
  config.base_url = "https://service.invalid/";
  config.api_key = "secret";
  config.timeout = 0.1;
  config.max_retries = 7;
  config.cache_ttl = 42;
  // 0.1 is not exact as a double, yet it rounds to exactly 100'000'000 ns, as the case table
  // shows.
  auto client = make_client(config);
  ASSERT_TRUE(client);

  EXPECT_EQ(client->config(), config);
  EXPECT_EQ(client->cache_ttl().count(), 42u);
  // http is a reference to the client's pointer, not a copy, so holding it does not raise
  // use_count.
  const auto& http = client->api_http();
  ASSERT_TRUE(http);
  EXPECT_EQ(http->base_url(), "https://service.invalid/");
  EXPECT_EQ(http->timeout(), 100'000'000ns);
  // Only max_retries comes from the config; the delays, multiplier and jitter are fixed retry
  // defaults.
  EXPECT_EQ(http->retry().max_retries, 7u);
  EXPECT_EQ(http->retry().initial_delay, 100ms);
  EXPECT_EQ(http->retry().max_delay, 10'000ms);
  EXPECT_EQ(http->retry().multiplier, 2.0);
  EXPECT_TRUE(http->retry().jitter);
  // The four groups and the client itself: five holders of the one client.
  EXPECT_EQ(client->market().http(), http);
  EXPECT_EQ(client->swaps().http(), http);
  EXPECT_EQ(client->orders().http(), http);
  EXPECT_EQ(client->lsp().http(), http);
  EXPECT_EQ(http.use_count(), 5);
}

TEST(CoreClientTest, NodeClientOnlyWhenANodeUrlIsGiven) {
  auto without = make_client(config_for("http://127.0.0.1:1"));
  ASSERT_TRUE(without);
  // With node_url left unset, node_client returns a NodeNotConfigured error rather than a null
  // pointer.
  EXPECT_FALSE(without->has_node());
  auto missing = without->node_client();
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is<CoreError::NodeNotConfigured>());
  EXPECT_EQ(missing.error().to_string(),
            "Node URL not configured. This operation requires a connected RGB Lightning Node.");

  // Whether node_url is set, not what it holds, decides: the empty string counts as configured
  // too.
  for (const std::string node_url : {"http://127.0.0.1:3001", ""}) {
    auto config = config_for("http://127.0.0.1:1");
    config.node_url = node_url;
    config.timeout = 2.5;
    auto with = make_client(config);
    ASSERT_TRUE(with);
    EXPECT_TRUE(with->has_node()) << '"' << node_url << '"';
    auto node = with->node_client();
    ASSERT_TRUE(node);
    ASSERT_TRUE(*node);
    EXPECT_EQ((*node)->base_url(), node_url);
    // The node client is a separate HTTP client but gets the same converted timeout, so 2.5 s
    // gives 2'500'000'000 ns.
    EXPECT_NE(*node, with->api_http());
    EXPECT_EQ((*node)->timeout(), 2'500'000'000ns);
  }
}

TEST(CoreClientTest, EmptyNodeUrlCountsAsConfiguredAndFailsOnUse) {
  auto config = config_for("http://127.0.0.1:1");
  config.node_url = "";
  auto client = make_client(config);
  ASSERT_TRUE(client);
  auto node = client->node_client();
  ASSERT_TRUE(node);
  // The joined URL is the bare path, which the HTTP client refuses.
  auto answer = run_task((*node)->get<json::JsonValue>("/nodeinfo"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().to_string(), "Network error: HTTP request failed");
}

TEST(CoreClientTest, ZeroTimeoutIsAZeroDuration) {
  auto config = config_for("http://127.0.0.1:1");
  // 0.0 seconds is accepted and stays a zero duration.
  config.timeout = 0.0;
  auto client = make_client(config);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->api_http()->timeout(), 0ns);
}

TEST(CoreClientTest, ApiKeyIsNeverSent) {
  FakeService service;
  auto plain_config = config_for(service.base_url());
  auto keyed_config = plain_config;
  keyed_config.api_key = "k3y-that-must-not-travel";
  auto plain = make_client(plain_config);
  auto keyed = make_client(keyed_config);
  ASSERT_TRUE(plain && keyed);

  // Calls alternate plain then keyed, so requests 0 and 1 come from list_assets and requests 2 and
  // 3 from the quote.
  ASSERT_TRUE(run_task(plain->list_assets()));
  ASSERT_TRUE(run_task(keyed->list_assets()));
  ASSERT_TRUE(run_task(plain->get_quote_by_pair("BTC/USDT", 1000, std::nullopt, models::Layer::BTC_LN)));
  ASSERT_TRUE(run_task(keyed->get_quote_by_pair("BTC/USDT", 1000, std::nullopt, models::Layer::BTC_LN)));

  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (std::size_t i : {0u, 2u}) {
    const auto& a = requests[i];
    const auto& b = requests[i + 1];
    // Equal method, target, body and headers show the key added nothing to the request; the find
    // checks also search headers and target directly.
    EXPECT_EQ(a.method, b.method);
    EXPECT_EQ(a.target, b.target);
    EXPECT_EQ(a.body, b.body);
    EXPECT_EQ(a.headers, b.headers);
    for (const auto& [name, value] : b.headers) {
      EXPECT_EQ(value.find("k3y"), std::string::npos) << name;
    }
    EXPECT_EQ(b.target.find("k3y"), std::string::npos);
  }
}

TEST(CoreClientTest, TaskKeepsTheClientAlive) {
  FakeService service;
  auto client = make_client(config_for(service.base_url()));
  ASSERT_TRUE(client);
  // watch observes the client without owning it.
  std::weak_ptr<CoreClient> watch = client;

  boost::asio::io_context context;
  std::optional<CoreResult<std::vector<models::TradingPair>>> result;
  zephlar::testing::spawn_task(context, client->list_pairs(), [&](auto value) { result.emplace(std::move(value)); });
  client.reset();  // the task has not started yet
  // The watch has not expired, which shows the pending task shares ownership of the client.
  EXPECT_FALSE(watch.expired());
  context.run();
  ASSERT_TRUE(result);
  ASSERT_TRUE(*result) << result->error().to_string();
  // The fake service's default pairs list has two entries.
  EXPECT_EQ((*result)->size(), 2u);
  // Once run has finished the task, its reference is dropped and the client is destroyed.
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace zephlar::client
