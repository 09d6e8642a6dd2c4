#include "core/http/transport_engine.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <system_error>

#include "core/http/transport_failures.hpp"
#include "core/http/transport_shared.hpp"

namespace zephlar::http {

using detail::error_or_oom;
using detail::exiting_error;
using detail::follow_redirect;
using detail::retry_on_fresh_connection;
using detail::Transfer;
using detail::TransferList;

void Transport::Engine::submit(TransferList& one) noexcept {
  {
    const std::lock_guard lock(mutex_);
    if (!parked_) {
      incoming_.splice(incoming_.end(), one);
    }
  }
  if (!one.empty()) {
    end_refused(one);
    return;
  }
  if (sleeping_.load()) wake();
}

void Transport::Engine::end_refused(TransferList& one) noexcept {
  const auto& completion = one.front()->completion;
  completion->result.error = exiting_error();
  load_.fetch_sub(1, std::memory_order_relaxed);
  try {
    completion->post(completion);
  } catch (...) {
    // No memory: the transfer keeps its caller's handler, for good. It is
    // not left to the engine's thread, which is parked; several callers
    // may be here at once.
    const std::lock_guard lock(mutex_);
    abandoned_.splice(abandoned_.end(), one);
  }
}

void Transport::Engine::deliver(TransferList& from, TransferList::iterator it) noexcept {
  const auto& completion = (*it)->completion;
  // Counted off before the caller can run: a caller that goes on with its
  // next request must find this engine, and its connection, free again.
  load_.fetch_sub(1, std::memory_order_relaxed);
  try {
    completion->post(completion);
  } catch (...) {
    load_.fetch_add(1, std::memory_order_relaxed);
    undelivered_.splice(undelivered_.end(), from, it);
    return;
  }
  from.erase(it);
}

void Transport::Engine::deliver_again() noexcept {
  while (!undelivered_.empty()) {
    const std::size_t before = undelivered_.size();
    deliver(undelivered_, undelivered_.begin());
    // Still no memory: the rest waits for the next turn too.
    if (undelivered_.size() == before) return;
  }
}

void Transport::Engine::add_incoming() noexcept {
  TransferList added;
  {
    const std::lock_guard lock(mutex_);
    added.splice(added.end(), incoming_);
  }
  while (!added.empty()) {
    const auto it = added.begin();
    Transfer& t = **it;
    if (t.cancel && t.cancel->requested.load()) {
      // Cancelled before it reached this thread.
      t.set_cancelled();
      deliver(added, it);
    } else if (!t.run_on(sockets_)) {
      t.result().error = detail::out_of_memory_error();
      deliver(added, it);
    } else if (const CURLMcode mc = curl_multi_add_handle(multi_.get(), t.easy.get()); mc != CURLM_OK) {
      t.result().error = error_or_oom(HttpError::Kind::other, CURLE_FAILED_INIT, curl_multi_strerror(mc));
      deliver(added, it);
    } else {
      active_.splice(active_.end(), added, it);
    }
  }
  keep_connections_for(active_.size());
}

void Transport::Engine::cancel_requested_transfers() noexcept {
  if (!cancel_pending_.exchange(false)) return;
  for (auto it = active_.begin(); it != active_.end();) {
    const auto next = std::next(it);
    Transfer& t = **it;
    if (t.cancel && t.cancel->requested.load()) {
      curl_multi_remove_handle(multi_.get(), t.easy.get());
      t.set_cancelled();
      deliver(active_, it);
    }
    it = next;
  }
}

void Transport::Engine::read_finished() noexcept {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    // The message dies with the handle's removal: copy it first.
    CURL* const easy = msg->easy_handle;
    const CURLcode rc = msg->data.result;
    char* priv = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &priv);
    auto* t = reinterpret_cast<Transfer*>(priv);
    curl_multi_remove_handle(multi_.get(), easy);
    if (t == nullptr) continue;
    std::optional<HttpError> next_hop_error;
    if (t->hop.abort == Transfer::Abort::stale_connection) {
      // Its pooled connection was found dead before the request went out:
      // the same hop at once on a new connection.
      next_hop_error = retry_on_fresh_connection(*t);
    } else if (rc == CURLE_OK && t->hop.following) {
      // A redirect: the same transfer goes on with its next hop.
      next_hop_error = follow_redirect(*t);
    } else {
      t->set_outcome(rc);
      deliver(active_, t->self);
      continue;
    }
    if (!next_hop_error) {
      const CURLMcode mc = curl_multi_add_handle(multi_.get(), easy);
      if (mc == CURLM_OK) continue;
      next_hop_error = error_or_oom(HttpError::Kind::other, CURLE_FAILED_INIT, curl_multi_strerror(mc));
    }
    t->result().error = std::move(next_hop_error);
    deliver(active_, t->self);
  }
}

// The idle connections kept for reuse. libcurl's own rule keeps four per
// transfer still under way at the moment one ends, so when a burst of
// concurrent transfers winds down most of its connections are closed and the
// next burst connects anew. Keeping as many as were ever in use at once
// (never fewer than four) costs no descriptors beyond that peak.
void Transport::Engine::keep_connections_for(std::size_t in_use) noexcept {
  const std::size_t wanted = std::clamp<std::size_t>(in_use, 4, max_kept_connections);
  if (wanted <= kept_connections_) return;
  if (curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS, static_cast<long>(wanted)) == CURLM_OK) {
    kept_connections_ = wanted;
  }
  // As many bodies may be read at once as transfers run at once, on all
  // engines together; each engine raises the bound to its own peak.
  shared_->bodies.keep_up_to(wanted);
}

void Transport::Engine::run() noexcept {
  BodyPool& bodies = shared_->bodies;
  for (;;) {
    // Here the thread holds no lock and is inside neither libcurl nor
    // OpenSSL.
    life::pause_if_forking();
    if (life::exiting()) park_for_exit();
    bool stop = false;
    {
      const std::lock_guard lock(mutex_);
      stop = stopping_;
    }
    add_incoming();
    cancel_requested_transfers();
    if (stop) break;

    int running = 0;
    curl_multi_perform(multi_.get(), &running);
    read_finished();
    deliver_again();
    // Woken by new transfers, cancellations, stopping and the first body
    // handed back; libcurl shortens the wait to its own next time-out. A
    // completion that could not be posted is tried again soon.
    const int wait_ms = undelivered_.empty() ? static_cast<int>(bodies.check_after().count()) : 10;
    // Set before the last look at the incoming list: a transfer submitted
    // after that look finds the flag set and wakes the wait; one submitted
    // before it is seen here (both sides go through the list's lock).
    sleeping_.store(true);
    bool incoming = false;
    {
      const std::lock_guard lock(mutex_);
      incoming = !incoming_.empty();
    }
    if (!incoming) curl_multi_poll(multi_.get(), nullptr, 0, wait_ms, nullptr);
    sleeping_.store(false);
    bodies.trim_if_idle();
  }
  stop_everything();
}

// Stopping: whatever is still under way or waiting ends as cancelled.
void Transport::Engine::stop_everything() noexcept {
  while (!active_.empty()) {
    Transfer& t = *active_.front();
    curl_multi_remove_handle(multi_.get(), t.easy.get());
    t.set_cancelled();
    deliver(active_, active_.begin());
  }
  TransferList rest;
  {
    const std::lock_guard lock(mutex_);
    rest.splice(rest.end(), incoming_);
  }
  while (!rest.empty()) {
    rest.front()->set_cancelled();
    deliver(rest, rest.begin());
  }
  // A few more tries for completions that found no memory; those still
  // undelivered then are dropped with their handlers.
  for (int i = 0; i < 100 && !undelivered_.empty(); ++i) {
    deliver_again();
    if (!undelivered_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Exit: every transfer held ends with an error for its caller, and the
// thread stops for good without another call into libcurl, which would reach
// OpenSSL after its clean-up. The transfers stay where they are.
void Transport::Engine::park_for_exit() noexcept {
  TransferList held;
  {
    const std::lock_guard lock(mutex_);
    parked_ = true;
    held.splice(held.end(), incoming_);
  }
  held.splice(held.end(), active_);
  for (auto& t : held) t->result().error = exiting_error();
  held.splice(held.end(), undelivered_);
  for (auto& t : held) {
    try {
      t->completion->post(t->completion);
    } catch (...) {
      // No memory: the transfer keeps its caller's handler, for good.
      continue;
    }
    // The posted function holds the completion now, and its claim on the
    // caller's executor goes once the caller has run it: a calling thread
    // that ends after exit must not wait for a claim the transfer, kept
    // for good, would never give back.
    t->completion.reset();
  }
  {
    const std::lock_guard lock(mutex_);
    abandoned_.splice(abandoned_.end(), held);
  }
  threads_.park();
}

namespace detail {

// Engines per transport: one keeps up with a few callers, but its single
// thread caps small answers under many callers; a few spread them. Each has
// its own pool of connections.
std::size_t engine_count() noexcept {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(cores / 2, 1, 4);
}

void retire(std::vector<std::shared_ptr<Transport::Engine>>& engines) noexcept {
  for (auto& engine : engines) engine->request_stop_unless_inherited(engine);
  for (auto& engine : engines) engine->join_unless_inherited();
}

Result<std::vector<std::shared_ptr<Transport::Engine>>, std::string> start_engines(
    const std::shared_ptr<Transport::Shared>& shared) {
  std::vector<std::shared_ptr<Transport::Engine>> engines;
  // Whatever fails half way stops the engines already running first: a
  // thread left joinable would end the process.
  try {
    for (std::size_t i = 0, n = engine_count(); i < n; ++i) {
      detail::MultiHandle multi(curl_multi_init());
      if (!multi) {
        retire(engines);
        return Err(std::string("Failed to create the transfer engine"));
      }
      // A multi handle that could not open the descriptors it is woken
      // through is still made; its thread would then learn of new
      // transfers, cancellations and the request to stop only when its wait
      // runs out. Waking it once tells: the byte left behind only ends the
      // thread's first wait early.
      if (curl_multi_wakeup(multi.get()) != CURLM_OK) {
        retire(engines);
        return Err(std::string("Failed to create the transfer engine: no descriptors to wake it through"));
      }
      engines.push_back(std::make_shared<Transport::Engine>(shared, std::move(multi)));
      engines.back()->enlist();
      Transport::Engine::start_thread(engines.back());
    }
  } catch (const std::system_error& e) {
    retire(engines);
    return Err(std::string("Failed to start the transfer thread: ") + e.what());
  } catch (...) {
    retire(engines);
    throw;
  }
  return engines;
}

}  // namespace detail
}  // namespace zephlar::http
