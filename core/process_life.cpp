#include "core/process_life.hpp"

#include <curl/curl.h>
#include <linux/futex.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <mutex>

namespace zephlar::life {
namespace {

// Everything here has a trivial destructor: threads of the library may still
// use it while the static objects of the process are destroyed.
constinit std::mutex g_mutex;  // guards the member list; held across fork()
constinit Member* g_first = nullptr;
constinit std::atomic<bool> g_exiting{false};
constinit std::atomic<std::uint64_t> g_generation{0};
// 1 from the preparation of a fork until it has happened.
constinit std::atomic<int> g_fork_pending{0};
// Threads of ours that may be inside libcurl or OpenSSL, or hold a lock: not
// paused for a fork, not parked, not finished.
constinit std::atomic<int> g_unsettled{0};

// How long the exit hook and a fork wait for our threads to settle. A thread
// settles as soon as its current step returns (libcurl and Asio never block
// inside a step), so this is only a bound for a thread that cannot.
constexpr auto settle_limit = std::chrono::seconds(2);

// The futex word behind a std::atomic<int>, for waits with a time limit.
int* word(std::atomic<int>& a) noexcept { return reinterpret_cast<int*>(&a); }

void futex_wait(std::atomic<int>& a, int expected, const timespec* relative) noexcept {
  syscall(SYS_futex, word(a), FUTEX_WAIT_PRIVATE, expected, relative, nullptr, 0);
}

void futex_wake_all(std::atomic<int>& a) noexcept {
  syscall(SYS_futex, word(a), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void leave(std::atomic<int>& count) noexcept {
  if (count.fetch_sub(1) == 1) futex_wake_all(count);
}

// Waits until `count` is 0, or for ever when `limit` is zero.
void wait_for_zero(std::atomic<int>& count, std::chrono::nanoseconds limit) noexcept {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + limit;
  for (int seen = count.load(); seen != 0; seen = count.load()) {
    if (limit == std::chrono::nanoseconds::zero()) {
      futex_wait(count, seen, nullptr);
      continue;
    }
    const auto left = deadline - clock::now();
    if (left <= clock::duration::zero()) return;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec relative{static_cast<time_t>(secs.count()),
                            static_cast<long>(std::chrono::nanoseconds(left - secs).count())};
    futex_wait(count, seen, &relative);
  }
}

}  // namespace

// Access for the hooks below to the list links.
struct Registry {
  static void unlink(Member& m) noexcept {
    if (!m.listed_) return;
    if (m.prev_ != nullptr) m.prev_->next_ = m.next_;
    if (m.next_ != nullptr) m.next_->prev_ = m.prev_;
    if (g_first == &m) g_first = m.next_;
    m.prev_ = m.next_ = nullptr;
    m.listed_ = false;
  }
  static void link(Member& m) noexcept {
    m.prev_ = nullptr;
    m.next_ = g_first;
    if (g_first != nullptr) g_first->prev_ = &m;
    g_first = &m;
    m.listed_ = true;
  }
  static bool owns_threads(const Member& m) noexcept { return m.owns_threads_; }
  static Member* next(const Member& m) noexcept { return m.next_; }
};

namespace {

// `f` may unlink the member it is given.
template <class F>
void for_each_member(F f) noexcept {
  for (Member* m = g_first; m != nullptr;) {
    Member* const following = Registry::next(*m);
    f(*m);
    m = following;
  }
}

}  // namespace

namespace {

void exit_hook() noexcept {
  {
    const std::lock_guard lock(g_mutex);
    g_exiting.store(true);
    for_each_member([](Member& m) { m.wake_for_exit(); });
  }
  wait_for_zero(g_unsettled, settle_limit);
}

void prepare_fork() noexcept {
  g_mutex.lock();
  g_fork_pending.store(1);
  for_each_member([](Member& m) { m.wake_for_fork(); });
  wait_for_zero(g_unsettled, settle_limit);
  for_each_member([](Member& m) { m.lock_for_fork(); });
}

void after_fork_in_parent() noexcept {
  for_each_member([](Member& m) { m.unlock_after_fork(); });
  g_fork_pending.store(0);
  futex_wake_all(g_fork_pending);
  g_mutex.unlock();
}

void after_fork_in_child() noexcept {
  g_generation.fetch_add(1);
  for_each_member([](Member& m) {
    m.unlock_in_child();
    // Its threads stayed in the parent: nothing is to wake them here.
    if (Registry::owns_threads(m)) Registry::unlink(m);
  });
  g_unsettled.store(0);
  g_fork_pending.store(0);
  g_mutex.unlock();
}

}  // namespace

int set_up_process() noexcept {
  static const int code = [] {
    // libcurl sets OpenSSL up on the way; that is asked for here as well,
    // since the quote streams use OpenSSL without libcurl. Both register
    // their clean-up with atexit now, before the hook below, which therefore
    // runs before it.
    const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    OPENSSL_init_ssl(0, nullptr);
    std::atexit(&exit_hook);
    pthread_atfork(&prepare_fork, &after_fork_in_parent, &after_fork_in_child);
    return static_cast<int>(rc);
  }();
  return code;
}

bool exiting() noexcept { return g_exiting.load(); }

std::uint64_t generation() noexcept { return g_generation.load(); }

void pause_if_forking() noexcept {
  if (g_fork_pending.load() == 0) return;
  leave(g_unsettled);
  while (g_fork_pending.load() == 1) futex_wait(g_fork_pending, 1, nullptr);
  g_unsettled.fetch_add(1);
}

void ThreadTally::add() noexcept {
  running_.fetch_add(1);
  g_unsettled.fetch_add(1);
}

void ThreadTally::leave() noexcept {
  zephlar::life::leave(g_unsettled);
  zephlar::life::leave(running_);
}

void ThreadTally::park() noexcept {
  parked_.store(true);
  leave();
  // Signals meant for the host go to its own threads.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  for (;;) ::pause();
}

bool ThreadTally::wait_finished_or_parked() noexcept {
  wait_for_zero(running_, std::chrono::nanoseconds::zero());
  return !parked_.load();
}

Member::Member(bool owns_threads) noexcept : owns_threads_(owns_threads), generation_(g_generation.load()) {}

Member::~Member() { delist(); }

bool Member::inherited() const noexcept { return generation_ != g_generation.load(); }

void Member::enlist() noexcept {
  const std::lock_guard lock(g_mutex);
  if (!listed_) Registry::link(*this);
}

void Member::delist() noexcept {
  const std::lock_guard lock(g_mutex);
  Registry::unlink(*this);
}

ListLock::ListLock() noexcept { g_mutex.lock(); }

ListLock::~ListLock() { g_mutex.unlock(); }

}  // namespace zephlar::life
