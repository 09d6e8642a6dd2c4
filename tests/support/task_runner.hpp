// Running coroutines to completion in tests.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>
#include <utility>

namespace zephlar::testing {

// Runs one task on a fresh single-threaded io_context and returns its value;
// an exception the task lets out is thrown again here, once the context is
// done. (co_spawn wants a default-constructible result for an awaitable<T>,
// which CoreResult is not; the task runs inside an awaitable<void> instead.)
template <class T>
T run_task(boost::asio::awaitable<T> task) {
  boost::asio::io_context context;
  std::optional<T> result;
  std::exception_ptr failure;
  boost::asio::co_spawn(
      context, [&]() -> boost::asio::awaitable<void> { result.emplace(co_await std::move(task)); },
      [&](std::exception_ptr e) { failure = e; });
  context.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

// Starts a task on `executor` and hands its value to `done` when it ends.
template <class Executor, class T, class Done>
void spawn_task(Executor&& executor, boost::asio::awaitable<T> task, Done done) {
  boost::asio::co_spawn(
      std::forward<Executor>(executor),
      [task = std::move(task), done = std::move(done)]() mutable -> boost::asio::awaitable<void> {
        done(co_await std::move(task));
      },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
}

}  // namespace zephlar::testing
