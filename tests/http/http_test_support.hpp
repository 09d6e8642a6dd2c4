// Shared by the HTTP tests: building clients, watching the back-off through
// the retry hooks, and scripted answers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/http/http_client.hpp"
#include "core/http/retry_hooks.hpp"
#include "core/http/transport.hpp"
#include "core/json/json.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/task_runner.hpp"
#include "tests/support/test_clients.hpp"

namespace zephlar::testing {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using json::JsonValue;

inline http::RetryConfig retries(std::uint32_t max_retries) {
  http::RetryConfig config;
  config.max_retries = max_retries;
  return config;
}

inline std::shared_ptr<http::HttpClient> make_client(std::string base_url, std::uint32_t max_retries = 0,
                                                     std::chrono::nanoseconds timeout = 60s,
                                                     std::size_t max_body_bytes = http::max_body_bytes) {
  return created_or_failure(
      http::HttpClient::create(std::move(base_url), timeout, retries(max_retries), max_body_bytes));
}

// Records the back-off: every uniform draw yields the next of `draws` (the
// last one repeats), every requested wait is recorded and replaced by `wait`.
class BackoffRecorder {
 public:
  explicit BackoffRecorder(std::vector<double> draws = {0.5}, std::chrono::milliseconds wait = 0ms)
      : draws_(std::move(draws)),
        hooks_(http::testing::RetryHooks{[this] {
                                           const std::lock_guard lock(mutex_);
                                           const double u = draws_[std::min(next_draw_, draws_.size() - 1)];
                                           ++next_draw_;
                                           return u;
                                         },
                                         [this, wait](std::chrono::milliseconds requested) {
                                           const std::lock_guard lock(mutex_);
                                           sleeps_.push_back(requested.count());
                                           return wait;
                                         }}) {}

  std::vector<long long> sleeps() const {
    const std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<double> draws_;
  std::size_t next_draw_ = 0;
  std::vector<long long> sleeps_;
  http::testing::ScopedRetryHooks hooks_;  // last: removed before the rest goes
};

// Every HTTP test starts without proxy variables.
class HttpTest : public ::testing::Test {
 protected:
  HttpTest() { clear_proxy_environment(); }
};

// A scripted answer that ends in `f` (half its body goes out first, when the
// fault is of that kind).
inline ScriptedAnswer fault(ScriptedAnswer::Fault f, int status = 200,
                            std::string body = "{\"half\":\"of this body goes\"}") {
  ScriptedAnswer a = answer(status, std::move(body));
  a.fault = f;
  return a;
}

// The names of a recorded request's header lines, in lower case and in the
// order they came.
inline std::vector<std::string> header_names(const RecordedRequest& r) {
  std::vector<std::string> names;
  for (const auto& [name, value] : r.headers) {
    std::string lower;
    for (const char c : name) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    names.push_back(lower);
  }
  return names;
}

}  // namespace zephlar::testing
