// One engine of a transport: a libcurl multi handle, its connection pool and
// the thread that drives them. Callers hand it transfers from any thread;
// the engine's thread runs them and posts each result to its caller.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/http/transport.hpp"
#include "core/http/transport_handles.hpp"
#include "core/http/transport_sockets.hpp"
#include "core/http/transport_transfer.hpp"
#include "core/process_life.hpp"
#include "core/result.hpp"

namespace zephlar::http {

class Transport::Engine final : public life::Member {
 public:
  Engine(std::shared_ptr<Shared> shared, detail::MultiHandle multi)
      : life::Member(true), shared_(std::move(shared)), multi_(std::move(multi)) {}
  ~Engine() { delist(); }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  using life::Member::enlist;

  void wake_for_exit() noexcept override { wake(); }
  void wake_for_fork() noexcept override { wake(); }

  // Starts the engine's thread, which keeps the engine alive until it ends.
  // Throws std::system_error when it cannot be started.
  static void start_thread(const std::shared_ptr<Engine>& engine) {
    engine->threads_.add();
    try {
      engine->thread = std::thread([engine] {
        engine->run();
        engine->threads_.finished();
      });
    } catch (...) {
      engine->threads_.not_started();
      throw;
    }
  }

  // Stops the thread and waits for it. Nothing is done to an engine
  // inherited from the parent process (its thread is not in this one, and
  // its connections are the parent's): it is kept, untouched, for good.
  void request_stop_unless_inherited(const std::shared_ptr<Engine>& self) noexcept {
    if (inherited()) {
      self_ = self;
      return;
    }
    request_stop();
  }
  void join_unless_inherited() noexcept {
    if (inherited() || !thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else if (threads_.wait_finished_or_parked()) {
      thread.join();
    } else {
      // Parked by the exit hook, with everything it holds.
      thread.detach();
    }
  }

  // Transfers handed over and not yet delivered back.
  std::size_t load() const noexcept { return load_.load(std::memory_order_relaxed); }

  // Counts a transfer about to be handed over, until it is delivered back
  // or dropped.
  void claim() noexcept { load_.fetch_add(1, std::memory_order_relaxed); }
  void unclaim() noexcept { load_.fetch_sub(1, std::memory_order_relaxed); }

  // Takes the one transfer of `one`, claimed before. Once the engine has
  // parked for exit the transfer ends there and then, on the calling thread.
  // The engine's thread is woken only when it sleeps (or is about to):
  // one that is awake takes the transfer on its next turn anyway, and each
  // needless wake-up would cost it a write, a read and a turn of its loop.
  void submit(detail::TransferList& one) noexcept;

  // A cancel token of one of its transfers was set.
  void cancel_requested() noexcept {
    cancel_pending_.store(true);
    wake();
  }

  void request_stop() noexcept {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake();
  }

  // Once the engine has parked, a transfer handed over ends at once.
  bool parked() noexcept {
    const std::lock_guard lock(mutex_);
    return parked_;
  }

  void wake() noexcept { curl_multi_wakeup(multi_.get()); }

  void run() noexcept;

  std::thread thread;

 private:
  void add_incoming() noexcept;
  void cancel_requested_transfers() noexcept;
  void read_finished() noexcept;
  void keep_connections_for(std::size_t in_use) noexcept;
  void stop_everything() noexcept;
  [[noreturn]] void park_for_exit() noexcept;
  // Ends the one transfer of `one`, handed over once the engine had parked,
  // on the calling thread.
  void end_refused(detail::TransferList& one) noexcept;

  // Posts the transfer's completion and frees the transfer. When the post
  // finds no memory, the transfer waits in `undelivered_` and is posted
  // again on a later turn.
  void deliver(detail::TransferList& from, detail::TransferList::iterator it) noexcept;
  void deliver_again() noexcept;

  // Bounds the connections kept idle, whatever the peak of concurrency.
  static constexpr std::size_t max_kept_connections = 1024;

  // Outlives every transfer, whose handle goes back to its pool.
  const std::shared_ptr<Shared> shared_;
  // Declared before the multi handle, whose clean-up closes the sockets of
  // its pooled connections through it.
  detail::ConnectionSockets sockets_;
  detail::MultiHandle multi_;
  std::atomic<std::size_t> load_{0};
  std::atomic<bool> cancel_pending_{false};
  // Set while the engine's thread waits, or is about to, for readiness;
  // see submit and run.
  std::atomic<bool> sleeping_{false};

  std::mutex mutex_;
  detail::TransferList incoming_;
  bool stopping_ = false;
  bool parked_ = false;

  life::ThreadTally threads_;
  // Set on an engine inherited from the parent process, so that it is never
  // destroyed: that would close the parent's connections.
  std::shared_ptr<Engine> self_;
  // The transfers of an engine parked for exit, never freed: their handles
  // are still in the multi handle (or, for those handed over later, their
  // completions could not be posted). Guarded by `mutex_`.
  detail::TransferList abandoned_;

  // Used by the engine's thread only.
  detail::TransferList active_;
  detail::TransferList undelivered_;
  std::size_t kept_connections_ = 0;
};

namespace detail {

// Engines per transport (see engine_count in the engine's source).
std::size_t engine_count() noexcept;

// Stops `engines`, as far as they are this process's, and waits for their
// threads.
void retire(std::vector<std::shared_ptr<Transport::Engine>>& engines) noexcept;

// The engines of a transport, each with its thread running. Throws
// std::bad_alloc.
Result<std::vector<std::shared_ptr<Transport::Engine>>, std::string> start_engines(
    const std::shared_ptr<Transport::Shared>& shared);

}  // namespace detail
}  // namespace zephlar::http
