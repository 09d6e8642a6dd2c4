// What the engines of one transport share: the pools of easy handles and
// answer bodies, the store of trusted roots and the lock under which a
// transfer picks its engine.
#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/http/body_pool.hpp"
#include "core/http/root_store.hpp"
#include "core/http/transport.hpp"
#include "core/http/transport_handles.hpp"
#include "core/process_life.hpp"

namespace zephlar::http {
namespace detail {

// Easy handles of finished transfers, set back to their defaults and used
// again: a fresh handle costs its allocation and set-up on every request.
// (Its receive buffer is allocated and freed by each transfer all the same;
// see prepare.) The connections themselves belong to the engines, not to the
// handles.

class EasyPool {
 public:
  EasyPool() { idle_.reserve(max_idle); }

  // An idle handle, or a new one; null when none can be made.
  EasyHandle take() noexcept {
    {
      const std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        EasyHandle h = std::move(idle_.back());
        idle_.pop_back();
        return h;
      }
    }
    return EasyHandle(curl_easy_init());
  }

  // Keeps `h`, no longer in any multi handle, for a later transfer, or
  // frees it when enough are kept. Its options are set back to their
  // defaults first, so it points at nothing of the transfer that used it.
  void give_back(EasyHandle h) noexcept {
    if (!h) return;
    curl_easy_reset(h.get());
    const std::lock_guard lock(mutex_);
    // Room was reserved up front: pushing never allocates.
    if (idle_.size() < max_idle) idle_.push_back(std::move(h));
  }

  std::mutex& fork_lock() noexcept { return mutex_; }

 private:
  static constexpr std::size_t max_idle = 64;
  std::mutex mutex_;
  std::vector<EasyHandle> idle_;
};

}  // namespace detail

// What the engines of one transport share. Listed for fork: the caller
// threads of a child take its locks, which the forking thread holds over the
// fork so that no thread that is gone holds them there.
struct Transport::Shared final : life::Member {
  Shared() : life::Member(false) {}
  ~Shared() { delist(); }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  using life::Member::enlist;

  void lock_for_fork() noexcept override {
    pick_mutex.lock();
    roots_mutex.lock();
    easy_handles.fork_lock().lock();
    bodies.fork_lock().lock();
  }
  void unlock_after_fork() noexcept override {
    bodies.fork_lock().unlock();
    easy_handles.fork_lock().unlock();
    roots_mutex.unlock();
    pick_mutex.unlock();
  }

  // The store of the `trusted` roots, parsed when the first TLS connection needs it
  // (a client that speaks plain HTTP never pays for it) and shared with
  // every transport of the process built with the same roots; null when it
  // cannot be built, which fails that connection. Any engine's thread.
  X509_STORE* root_store() noexcept {
    const std::lock_guard lock(roots_mutex);
    if (!roots) {
      try {
        if (auto built = RootStore::for_roots(trusted)) roots = std::move(built).value();
      } catch (...) {
        // No memory: the next connection tries again.
      }
    }
    return roots ? roots->get() : nullptr;
  }

  long timeout_ms = 0;
  std::size_t max_body_bytes = http::max_body_bytes;
  std::shared_ptr<const TrustedRoots> trusted;
  std::mutex roots_mutex;
  std::shared_ptr<const RootStore> roots;
  BodyPool bodies;
  detail::EasyPool easy_handles;
  std::mutex pick_mutex;  // one transfer at a time picks its engine
};

}  // namespace zephlar::http
