// An asynchronous read-write lock for coroutines on Boost.Asio.
//
// Any number of readers or one writer hold it at a time. Requests are
// granted strictly in the order they were made: a reader that asks while a
// writer waits queues behind that writer, so neither side starves. Waiting
// never blocks a thread: the waiting coroutine is suspended and resumed
// through its own executor once the lock is granted. The lock may be used
// from any number of threads and executors at once; an internal mutex guards
// the bookkeeping only and is never held while anybody waits.
//
// Releasing never fails. Granting the lock to the next waiters takes no
// memory; handing a grant to its waiter's executor may, and a grant that
// cannot be handed over for want of memory stays with the lock (held on the
// waiter's behalf) and is handed over by the next request or release.
//
// After fork() the child has none of the threads whose coroutines held or
// awaited the lock: the lock takes part in the fork handlers (see
// core/process_life.hpp) and comes out free in the child, what those
// coroutines held left behind, never released there.
//
// A waiting request cannot be cancelled; it stays queued until granted. The
// lock must outlive every guard and every waiting coroutine.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/process_life.hpp"

namespace zephlar::client {

class AsyncRwLock final : public life::Member {
 public:
  // Holds a share of the lock until destroyed, moved from or released.
  class ReadGuard {
   public:
    ReadGuard(ReadGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    ReadGuard& operator=(ReadGuard&& other) noexcept;
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;
    ~ReadGuard() { release(); }

    void release() noexcept;
    bool owns_lock() const noexcept { return lock_ != nullptr; }

   private:
    friend class AsyncRwLock;
    explicit ReadGuard(AsyncRwLock* lock) noexcept : lock_(lock) {}
    AsyncRwLock* lock_;
  };

  // Holds the lock alone until destroyed, moved from or released.
  class WriteGuard {
   public:
    WriteGuard(WriteGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    WriteGuard& operator=(WriteGuard&& other) noexcept;
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;
    ~WriteGuard() { release(); }

    void release() noexcept;
    bool owns_lock() const noexcept { return lock_ != nullptr; }

   private:
    friend class AsyncRwLock;
    explicit WriteGuard(AsyncRwLock* lock) noexcept : lock_(lock) {}
    AsyncRwLock* lock_;
  };

  AsyncRwLock() noexcept;
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;
  ~AsyncRwLock();

  // Waits for a share of the lock.
  boost::asio::awaitable<ReadGuard> read();
  // Waits for the lock alone.
  boost::asio::awaitable<WriteGuard> write();

  // Takes the lock at once when that keeps the order of requests (nobody
  // waits and no conflicting holder), otherwise gives nothing.
  std::optional<ReadGuard> try_read();
  std::optional<WriteGuard> try_write();

  // A snapshot of the state, for tests and diagnostics. A grant not yet
  // handed over counts as held, not as waiting.
  struct State {
    std::size_t readers = 0;
    bool writer = false;
    std::size_t waiting = 0;
  };
  State state() const;

  void lock_for_fork() noexcept override;
  void unlock_after_fork() noexcept override;
  void unlock_in_child() noexcept override;

 private:
  // A request, queued until the lock is granted on its behalf and then
  // handed to its waiter's executor. A grant in a list is kept alive by
  // that list (through `listed`); once handed over, by the function posted
  // to the executor, which resumes the waiter.
  struct PendingGrant {
    virtual ~PendingGrant() = default;
    // Posts the waiter's completion. Throws, changing nothing, when the
    // executor cannot take it for want of memory.
    virtual void post() = 0;

    bool exclusive = false;
    std::shared_ptr<PendingGrant> listed;
    PendingGrant* next = nullptr;
  };

  // Grants in request order, linked through themselves: moving one from
  // list to list never allocates.
  class GrantList {
   public:
    bool empty() const noexcept { return head_ == nullptr; }
    std::size_t size() const noexcept { return size_; }
    PendingGrant& front() const noexcept { return *head_; }
    void push_back(PendingGrant& grant) noexcept;
    PendingGrant& pop_front() noexcept;
    // Moves every grant of `other`, in order, to the end of this list.
    void splice(GrantList& other) noexcept;
    // Forgets every grant without releasing it.
    void abandon() noexcept { *this = GrantList(); }

   private:
    PendingGrant* head_ = nullptr;
    PendingGrant* tail_ = nullptr;
    std::size_t size_ = 0;
  };

  template <class Handler>
  struct Grant final : PendingGrant {
    using Work = std::decay_t<decltype(boost::asio::prefer(std::declval<boost::asio::associated_executor_t<Handler>>(),
                                                           boost::asio::execution::outstanding_work.tracked))>;

    explicit Grant(Handler h)
        : handler(std::move(h)),
          // Keeps the waiter's executor busy while it waits, so that its
          // event loop does not run out of work and stop under it.
          work(boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                   boost::asio::execution::outstanding_work.tracked)) {}

    void post() override {
      // Never run inline: the releasing code goes on undisturbed and the
      // waiter resumes on its own executor. The posted function shares the
      // grant rather than taking the handler out of it, so a post that
      // fails loses nothing.
      boost::asio::post(work,
                        [self = std::static_pointer_cast<Grant>(listed)]() mutable { std::move(self->handler)(); });
    }

    Handler handler;
    Work work;
  };

  // Queues a request; the completion runs once the lock is held on the
  // waiter's behalf.
  template <class CompletionToken>
  auto async_acquire(bool exclusive, CompletionToken&& token) {
    return boost::asio::async_initiate<CompletionToken, void()>(
        [this, exclusive](auto handler) {
          auto grant = std::make_shared<Grant<decltype(handler)>>(std::move(handler));
          grant->exclusive = exclusive;
          grant->listed = grant;
          enqueue(*grant);
        },
        token);
  }

  bool try_acquire(bool exclusive);
  void enqueue(PendingGrant& grant) noexcept;
  void unlock_shared() noexcept;
  void unlock_exclusive() noexcept;
  // With the mutex held: hands the lock to the waiters at the front of the
  // queue that can have it now, and moves them, after the grants not yet
  // handed over, to `granted`.
  void grant_locked(GrantList& granted) noexcept;
  // Without the mutex: hands each grant to its waiter's executor; those
  // that cannot be go back to the lock, for the next request or release.
  void hand_over(GrantList& granted) noexcept;

  mutable std::mutex mutex_;
  std::size_t readers_ = 0;
  bool writer_ = false;
  GrantList waiters_;
  GrantList not_handed_over_;  // granted, posting failed for want of memory
};

}  // namespace zephlar::client
