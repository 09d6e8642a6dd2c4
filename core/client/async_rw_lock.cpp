#include "core/client/async_rw_lock.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <cassert>
#include <utility>

namespace zephlar::client {

AsyncRwLock::ReadGuard& AsyncRwLock::ReadGuard::operator=(ReadGuard&& other) noexcept {
  if (this != &other) {
    release();
    lock_ = std::exchange(other.lock_, nullptr);
  }
  return *this;
}

void AsyncRwLock::ReadGuard::release() noexcept {
  if (lock_ != nullptr) std::exchange(lock_, nullptr)->unlock_shared();
}

AsyncRwLock::WriteGuard& AsyncRwLock::WriteGuard::operator=(WriteGuard&& other) noexcept {
  if (this != &other) {
    release();
    lock_ = std::exchange(other.lock_, nullptr);
  }
  return *this;
}

void AsyncRwLock::WriteGuard::release() noexcept {
  if (lock_ != nullptr) std::exchange(lock_, nullptr)->unlock_exclusive();
}

AsyncRwLock::AsyncRwLock() noexcept : life::Member(false) { enlist(); }

AsyncRwLock::~AsyncRwLock() {
  delist();
  assert(readers_ == 0 && !writer_ && waiters_.empty() && not_handed_over_.empty() &&
         "lock destroyed while held or awaited");
}

boost::asio::awaitable<AsyncRwLock::ReadGuard> AsyncRwLock::read() {
  if (!try_acquire(false)) co_await async_acquire(false, boost::asio::use_awaitable);
  co_return ReadGuard(this);
}

boost::asio::awaitable<AsyncRwLock::WriteGuard> AsyncRwLock::write() {
  if (!try_acquire(true)) co_await async_acquire(true, boost::asio::use_awaitable);
  co_return WriteGuard(this);
}

std::optional<AsyncRwLock::ReadGuard> AsyncRwLock::try_read() {
  if (!try_acquire(false)) return std::nullopt;
  return ReadGuard(this);
}

std::optional<AsyncRwLock::WriteGuard> AsyncRwLock::try_write() {
  if (!try_acquire(true)) return std::nullopt;
  return WriteGuard(this);
}

AsyncRwLock::State AsyncRwLock::state() const {
  std::lock_guard lock(mutex_);
  return State{readers_, writer_, waiters_.size()};
}

bool AsyncRwLock::try_acquire(bool exclusive) {
  GrantList granted;
  bool acquired = false;
  {
    std::lock_guard lock(mutex_);
    granted.splice(not_handed_over_);
    // Anybody waiting asked first and goes first.
    if (waiters_.empty() && !writer_ && (!exclusive || readers_ == 0)) {
      if (exclusive) {
        writer_ = true;
      } else {
        ++readers_;
      }
      acquired = true;
    }
  }
  hand_over(granted);
  return acquired;
}

void AsyncRwLock::enqueue(PendingGrant& grant) noexcept {
  GrantList granted;
  {
    std::lock_guard lock(mutex_);
    waiters_.push_back(grant);
    // The holders may have left between the failed attempt and now.
    grant_locked(granted);
  }
  hand_over(granted);
}

void AsyncRwLock::unlock_shared() noexcept {
  GrantList granted;
  {
    std::lock_guard lock(mutex_);
    assert(readers_ > 0);
    --readers_;
    grant_locked(granted);
  }
  hand_over(granted);
}

void AsyncRwLock::unlock_exclusive() noexcept {
  GrantList granted;
  {
    std::lock_guard lock(mutex_);
    assert(writer_);
    writer_ = false;
    grant_locked(granted);
  }
  hand_over(granted);
}

void AsyncRwLock::grant_locked(GrantList& granted) noexcept {
  granted.splice(not_handed_over_);
  while (!waiters_.empty() && !writer_) {
    if (waiters_.front().exclusive) {
      if (readers_ != 0) break;
      writer_ = true;
    } else {
      ++readers_;
    }
    granted.push_back(waiters_.pop_front());
  }
}

void AsyncRwLock::hand_over(GrantList& granted) noexcept {
  while (!granted.empty()) {
    PendingGrant& grant = granted.front();
    try {
      grant.post();
    } catch (...) {
      // No memory to post with: this grant and the rest stay granted, and
      // the next request or release hands them over.
      std::lock_guard lock(mutex_);
      not_handed_over_.splice(granted);
      return;
    }
    granted.pop_front();
    // The posted function keeps the grant now; this may be the last share
    // when the waiter has resumed already.
    const std::shared_ptr<PendingGrant> handed = std::move(grant.listed);
  }
}

void AsyncRwLock::lock_for_fork() noexcept { mutex_.lock(); }

void AsyncRwLock::unlock_after_fork() noexcept { mutex_.unlock(); }

void AsyncRwLock::unlock_in_child() noexcept {
  // Whoever held or awaited the lock is a coroutine of a thread that stayed
  // in the parent: it never releases here, and its completion must never
  // run here. Its grant is left as it is, never released: that would give
  // up a claim on an executor whose wake-ups the parent shares.
  readers_ = 0;
  writer_ = false;
  waiters_.abandon();
  not_handed_over_.abandon();
  mutex_.unlock();
}

void AsyncRwLock::GrantList::push_back(PendingGrant& grant) noexcept {
  grant.next = nullptr;
  if (tail_ == nullptr) {
    head_ = &grant;
  } else {
    tail_->next = &grant;
  }
  tail_ = &grant;
  ++size_;
}

AsyncRwLock::PendingGrant& AsyncRwLock::GrantList::pop_front() noexcept {
  PendingGrant& grant = *head_;
  head_ = grant.next;
  if (head_ == nullptr) tail_ = nullptr;
  grant.next = nullptr;
  --size_;
  return grant;
}

void AsyncRwLock::GrantList::splice(GrantList& other) noexcept {
  if (other.empty()) return;
  if (tail_ == nullptr) {
    head_ = other.head_;
  } else {
    tail_->next = other.head_;
  }
  tail_ = other.tail_;
  size_ += other.size_;
  other.abandon();
}

}  // namespace zephlar::client
