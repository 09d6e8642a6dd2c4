// Building the clients of the tests: one configuration for the core client
// and the wrapper client (which have the same fields), one check of what a
// client's `create` gave, and a clock that a core client can be given.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/client/core_client.hpp"
#include "core/client/core_config.hpp"

namespace zephlar::testing {

// What a test sets of its client's configuration; the rest is the same for
// every test.
struct ClientSettings {
  std::optional<std::string> node_url = std::nullopt;
  std::uint32_t max_retries = 0;  // a test of retrying sets its own
  std::uint64_t cache_ttl = 300;
};

// A configuration of the core client or of the wrapper client for the
// service at `base_url`, with a generous time-out (a test of the time-out
// sets its own).
template <class Config>
Config test_config(std::string base_url, ClientSettings settings = {}) {
  Config config;
  config.base_url = std::move(base_url);
  config.node_url = std::move(settings.node_url);
  config.timeout = 30.0;
  config.max_retries = settings.max_retries;
  config.cache_ttl = settings.cache_ttl;
  return config;
}

// The client a `create` call made, or null and a test failure naming the
// error.
template <class Created>
auto created_or_failure(Created created) -> std::remove_cvref_t<decltype(std::move(created).value())> {
  if (!created) {
    if constexpr (requires { created.error().debug(); }) {
      ADD_FAILURE() << created.error().debug();
    } else {
      ADD_FAILURE() << created.error().to_string();
    }
    return nullptr;
  }
  return std::move(created).value();
}

// Proxy variables of the environment the tests run in would send loopback
// traffic elsewhere; a test of clients starts without them.
inline void clear_proxy_environment() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY", "REQUEST_METHOD"}) {
    ::unsetenv(name);
  }
}

inline client::CoreConfig config_for(std::string base_url, ClientSettings settings = {}) {
  return test_config<client::CoreConfig>(std::move(base_url), std::move(settings));
}

inline std::shared_ptr<client::CoreClient> make_client(client::CoreConfig config,
                                                       client::CoreClient::Clock clock = {}) {
  return created_or_failure(client::CoreClient::create(std::move(config), std::move(clock)));
}

// A monotonic clock that moves only when told to.
class ManualClock {
 public:
  std::chrono::steady_clock::time_point now() const {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns_.load()));
  }
  void advance(std::chrono::nanoseconds by) { ns_ += by.count(); }
  void set(std::chrono::nanoseconds since_epoch) { ns_ = since_epoch.count(); }

  client::CoreClient::Clock function() {
    return [this] { return now(); };
  }

 private:
  // Far from the epoch, so that going back in a test stays positive.
  std::atomic<std::int64_t> ns_{std::chrono::nanoseconds(std::chrono::hours(24 * 365)).count()};
};

}  // namespace zephlar::testing
