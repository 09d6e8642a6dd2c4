// Waiting for a state that other threads (a test server's, the library's)
// bring about and that has no event of its own to wait on: the state is
// looked at every few milliseconds, however long it takes to come.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <thread>

namespace zephlar::testing {

inline constexpr std::chrono::milliseconds polling_interval{2};

// Blocks the calling thread until `done` holds (true), or `timeout` passes
// (false): a bound for a test that would otherwise hang, not a measure.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(polling_interval);
  }
  return true;
}

// Completes once `done` holds, waiting on the caller's executor in between:
// for a coroutine that races an operation and must end at a known point of
// it.
template <class Predicate>
boost::asio::awaitable<void> when(Predicate done) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  while (!done()) {
    timer.expires_after(polling_interval);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

}  // namespace zephlar::testing
