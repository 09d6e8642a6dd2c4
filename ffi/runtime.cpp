#include "ffi/runtime.hpp"

#include <pthread.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>

#include "core/never_destroyed.hpp"

namespace zephlar::ffi {

namespace {

// Set on each worker thread of a runtime for its whole life.
thread_local bool t_runtime_worker = false;

// The io_context on which a thread runs its blocking calls. It is kept busy
// while a thread holds it or the pool keeps it, so that it never stops for
// want of work between two steps of a call (or between two calls) and needs
// no restart.
struct CallerContext {
  using Busy = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  // One thread at a time runs it; others only post to it.
  boost::asio::io_context io{1};
  std::optional<Busy> busy{io.get_executor()};
};

// Ends a context that no thread holds any more, once no other thread can be
// inside it.
//
// Other threads reach a caller's context only to hand it a completion: a
// transfer engine, a caller that releases a lock another caller waits for.
// Each of them holds a claim on the context's work from before its post
// until after it, so with the context's own claim given up, its work runs
// out, and it stops, only once the last of them has let go. Running it until
// then also runs whatever they posted. A context that does not stop within
// the bound (a claim held far longer than any hand-over takes) is left alive
// rather than destroyed under a thread that may still be inside it.
void retire(std::unique_ptr<CallerContext> context) noexcept {
  context->busy.reset();
  constexpr auto bound = std::chrono::seconds(10);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!context->io.stopped()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      static_cast<void>(context.release());
      return;
    }
    try {
      context->io.run_one_for(deadline - now);
    } catch (...) {
      // A handler let an exception out; its task has kept its own.
    }
  }
}

// The contexts of threads that have ended, handed to the next threads that
// make blocking calls: a host that starts a thread per call reuses them
// rather than making one per call. Only a few are kept, since each holds
// descriptors once a timer has been used on it (its epoll instance, eventfd
// and timerfd); the others are retired as their threads end.
class ContextPool {
 public:
  static constexpr std::size_t max_idle = 8;

  std::unique_ptr<CallerContext> take() {
    {
      const std::lock_guard lock(mutex_);
      if (count_ > 0) return std::move(idle_[--count_]);
    }
    return std::make_unique<CallerContext>();
  }

  void give_back(std::unique_ptr<CallerContext> context) noexcept {
    {
      const std::lock_guard lock(mutex_);
      if (count_ < max_idle) {
        idle_[count_++] = std::move(context);
        return;
      }
    }
    retire(std::move(context));
  }

  // Around fork(): no other thread may hold the pool's lock when the child
  // is made. In the child the kept contexts, and `own` (the forking
  // thread's, or null), get descriptors of their own; those that cannot are
  // dropped from use, never destroyed (see renew_in_child). Returns whether
  // `own` is still usable.
  void lock_for_fork() noexcept { mutex_.lock(); }
  void unlock_in_parent() noexcept { mutex_.unlock(); }
  bool unlock_in_child(CallerContext* own) noexcept {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count_; ++i) {
      if (renew_in_child(*idle_[i])) {
        idle_[kept++] = std::move(idle_[i]);
      } else {
        static_cast<void>(idle_[i].release());
      }
    }
    count_ = kept;
    mutex_.unlock();
    return own == nullptr || renew_in_child(*own);
  }

 private:
  // A context made before fork() shares its epoll instance, eventfd and
  // timerfd with the parent's copy: two processes waiting on them take each
  // other's wake-ups. The child's copy is given new ones. When that fails
  // it must not be destroyed either: its destruction would take its
  // descriptors out of the epoll instance the parent still uses.
  static bool renew_in_child(CallerContext& context) noexcept {
    try {
      context.io.notify_fork(boost::asio::execution_context::fork_child);
      return true;
    } catch (...) {
      return false;
    }
  }

  std::mutex mutex_;
  std::array<std::unique_ptr<CallerContext>, max_idle> idle_;
  std::size_t count_ = 0;
};

// Never destroyed, since threads may end after the static objects are gone.
ContextPool& context_pool() {
  static NeverDestroyed<ContextPool> holder;
  return holder.value;
}

// The calling thread's context, taken on its first blocking call and given
// back to the pool when the thread ends. Trivially destroyed, so nothing is
// registered for it; the key below owns what it points at.
thread_local CallerContext* t_caller = nullptr;

// The hand-back is a thread-specific key's destructor rather than a
// thread_local object's: registering the destructor of such an object takes
// memory, and the C library ends the process when it finds none.
void give_back_on_exit(void* context) noexcept {
  // Should a later thread-exit destructor make a blocking call, it gets a
  // context of its own rather than this one.
  if (t_caller == context) t_caller = nullptr;
  context_pool().give_back(std::unique_ptr<CallerContext>(static_cast<CallerContext*>(context)));
}

// The key that hands each thread's context back, made on the first
// blocking call; should that fail for want of memory, it is tried again on
// the next, and fails that call meanwhile: without the key a context would
// never go back. It takes part in the fork handlers (core/process_life.hpp),
// for its own lock and the pool's: a child must not share the contexts with
// its parent, and no lock of theirs may be held there by a thread that is
// gone.
class CallerKey final : public life::Member {
 public:
  CallerKey() noexcept : life::Member(false) {}

  bool ready() noexcept {
    if (ready_.load(std::memory_order_acquire)) return true;
    // Listed before its lock is first taken, so that a fork takes the lock
    // whenever another thread may hold it.
    enlist();
    const std::lock_guard lock(mutex_);
    if (!created_) created_ = pthread_key_create(&key_, &give_back_on_exit) == 0;
    if (created_) ready_.store(true, std::memory_order_release);
    return created_;
  }
  // Once ready.
  pthread_key_t key() const noexcept { return key_; }

  void lock_for_fork() noexcept override {
    mutex_.lock();
    context_pool().lock_for_fork();
  }
  void unlock_after_fork() noexcept override {
    context_pool().unlock_in_parent();
    mutex_.unlock();
  }
  void unlock_in_child() noexcept override {
    // The forking thread is the child's only thread.
    if (!context_pool().unlock_in_child(t_caller)) {
      // Dropped from use (see renew_in_child); the thread's next blocking
      // call takes another context.
      pthread_setspecific(key_, nullptr);
      t_caller = nullptr;
    }
    mutex_.unlock();
  }

 private:
  // Set once the key exists, and read without the lock.
  std::atomic<bool> ready_{false};
  std::mutex mutex_;
  pthread_key_t key_{};
  bool created_ = false;
};

// Never destroyed, like the pool.
CallerKey& caller_key() noexcept {
  static NeverDestroyed<CallerKey> holder;
  return holder.value;
}

}  // namespace

std::shared_ptr<Runtime> Runtime::create(unsigned threads) {
  // The exit hook must be in place before the stream thread first reaches
  // OpenSSL.
  life::set_up_process();
  if (life::exiting()) throw std::runtime_error(life::exiting_message);
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  std::shared_ptr<Runtime> runtime(new Runtime());
  runtime->worker_threads_ = threads;
  runtime->thread_count_ = threads + 1;
  runtime->pool_.store(start_pool(threads).release());
  runtime->enlist();
  return runtime;
}

std::unique_ptr<Runtime::Pool> Runtime::start_pool(unsigned threads) {
  auto pool = std::make_unique<Pool>();
  pool->workers = threads;
  pool->enlist();
  // Each io_context's I/O and timer driver (an epoll instance, an eventfd
  // to wake it, a timerfd) is made here rather than by the first task that
  // needs it, so that a runtime short of descriptors is not built at all.
  // Making a timer makes the driver, or throws.
  const boost::asio::steady_timer make_driver(*pool->io);
  const boost::asio::steady_timer make_stream_driver(*pool->stream_io);
  pool->work.emplace(pool->io->get_executor());
  pool->stream_work.emplace(pool->stream_io->get_executor());
  pool->threads.reserve(threads + 1);
  const auto start_one = [&pool](boost::asio::io_context* io) {
    // Counted, started and recorded under one hold of the process-wide
    // list, which a fork holds while it wakes the threads it waits for.
    const life::ListLock listed;
    pool->tally->add();
    try {
      pool->threads.emplace_back([io, tally = pool->tally] { serve(*io, *tally); });
    } catch (...) {
      pool->tally->not_started();
      throw;
    }
  };
  try {
    for (unsigned i = 0; i < threads; ++i) start_one(pool->io.get());
    start_one(pool->stream_io.get());
  } catch (...) {
    pool->work.reset();
    pool->stream_work.reset();
    pool->io->stop();
    pool->stream_io->stop();
    for (auto& thread : pool->threads) thread.join();
    throw;
  }
  return pool;
}

Runtime::Pool& Runtime::current_pool() {
  Pool* pool = pool_.load();
  if (!pool->inherited()) return *pool;
  // Made before the lock is taken: a fork holds the process-wide list,
  // which making a pool takes, while it waits for this lock.
  auto fresh = start_pool(worker_threads_);
  {
    const std::lock_guard lock(pool_mutex_);
    if (pool_.load()->inherited()) {
      {
        // The tasks of the inherited pool stay with it, never to run again.
        const std::lock_guard tasks_lock(long_tasks_mutex_);
        long_tasks_.clear();
      }
      // The inherited pool is left as it is: its threads are not in this
      // process, and its io_contexts share their epoll instances with the
      // parent's.
      pool_.store(fresh.release());
    }
  }
  // Another thread was first: this one has no tasks yet.
  if (fresh) stop_and_release(std::move(fresh), false);
  return *pool_.load();
}

void Runtime::Pool::wake_for_exit() noexcept {
  // Each thread leaves run() once its current handler returns, and parks.
  io->stop();
  stream_io->stop();
}

void Runtime::Pool::wake_for_fork() noexcept {
  // One pause per thread started: a thread paused in its handler leaves the
  // next one to another thread.
  const auto pause = [] { life::pause_if_forking(); };
  try {
    for (std::size_t i = 0; i < threads.size(); ++i) boost::asio::post(i < workers ? *io : *stream_io, pause);
  } catch (...) {
    // No memory: the fork waits a moment for those threads, then goes on.
  }
}

void Runtime::lock_for_fork() noexcept {
  pool_mutex_.lock();
  long_tasks_mutex_.lock();
}

void Runtime::unlock_after_fork() noexcept {
  long_tasks_mutex_.unlock();
  pool_mutex_.unlock();
}

void Runtime::serve(boost::asio::io_context& io, life::ThreadTally& tally) noexcept {
  t_runtime_worker = true;
  for (;;) {
    try {
      io.run();
      break;
    } catch (...) {
      // A handler let an exception out; the runtime goes on serving the
      // other tasks.
    }
  }
  // Stopped by the exit hook: nothing of the tasks may run again.
  if (life::exiting()) tally.park();
  tally.finished();
}

void Runtime::register_long_task(const std::shared_ptr<LongTask>& task) {
  // The pool of this process first: making it, in a child, drops the long
  // tasks of the inherited pool, which must not take this one with them.
  static_cast<void>(current_pool());
  const std::lock_guard lock(long_tasks_mutex_);
  std::erase_if(long_tasks_, [](const std::weak_ptr<LongTask>& t) { return t.expired(); });
  long_tasks_.push_back(task);
}

void Runtime::end_long_tasks(bool wait) noexcept {
  {
    const std::lock_guard lock(long_tasks_mutex_);
    for (const auto& weak : long_tasks_) {
      if (const auto task = weak.lock()) task->end_for_shutdown();
    }
  }
  if (!wait) return;
  // Ending takes the tasks a few steps on the runtime's threads; a task that
  // does not end in time is torn down with the io_context as before.
  constexpr auto step = std::chrono::milliseconds(1);
  constexpr int max_steps = 500;
  for (int i = 0; i < max_steps; ++i) {
    {
      const std::lock_guard lock(long_tasks_mutex_);
      if (std::all_of(long_tasks_.begin(), long_tasks_.end(), [](const auto& t) { return t.expired(); })) return;
    }
    std::this_thread::sleep_for(step);
  }
}

void Runtime::stop_and_release(std::unique_ptr<Pool> pool, bool with_tasks) noexcept {
  if (!pool) return;
  if (pool->inherited()) {
    // Its threads stayed in the parent process.
    static_cast<void>(pool.release());
    return;
  }
  const auto self = std::this_thread::get_id();
  const bool released_on_own_thread = std::any_of(pool->threads.begin(), pool->threads.end(),
                                                  [self](const std::thread& t) { return t.get_id() == self; });
  // A thread of this runtime cannot wait for the others to finish a task
  // that may need it; once the process exits the tasks no longer run.
  if (with_tasks && !life::exiting()) end_long_tasks(!released_on_own_thread);
  pool->work.reset();
  pool->stream_work.reset();
  pool->io->stop();
  pool->stream_io->stop();
  if (released_on_own_thread) {
    // Released from one of its own tasks, which the rules forbid; the
    // thread cannot join itself, so it is left to leave run() on its own
    // and the pool it is still inside is never destroyed.
    for (auto& thread : pool->threads) {
      if (thread.get_id() == self) {
        thread.detach();
      } else {
        thread.join();
      }
    }
    static_cast<void>(pool.release());
    return;
  }
  if (!pool->tally->wait_finished_or_parked()) {
    // Parked by the exit hook inside the io_contexts, which therefore stay.
    for (auto& thread : pool->threads) thread.detach();
    static_cast<void>(pool.release());
    return;
  }
  for (auto& thread : pool->threads) thread.join();
}

Runtime::~Runtime() {
  delist();
  stop_and_release(std::unique_ptr<Pool>(pool_.exchange(nullptr)), true);
}

bool Runtime::on_runtime_thread() noexcept { return t_runtime_worker; }

boost::asio::io_context& Runtime::caller_context() {
  if (t_caller == nullptr) {
    CallerKey& key = caller_key();
    if (!key.ready()) throw std::bad_alloc();
    std::unique_ptr<CallerContext> context = context_pool().take();
    if (pthread_setspecific(key.key(), context.get()) != 0) {
      context_pool().give_back(std::move(context));
      throw std::bad_alloc();
    }
    t_caller = context.release();
  }
  return t_caller->io;
}

void Runtime::drive_until(boost::asio::io_context& io, const bool& done) noexcept {
  while (!done) {
    try {
      if (io.run_one() == 0 && io.stopped()) io.restart();
    } catch (...) {
      // A handler let an exception out; the task's own frame has kept its
      // exception, so the wait goes on until the task completes.
    }
  }
}

void rethrow_as_internal_fault(std::exception_ptr error) {
  if (!error) throw InternalFault("a task on the runtime ended without a value");
  try {
    std::rethrow_exception(error);
  } catch (const InternalFault&) {
    throw;
  } catch (const std::exception& e) {
    throw InternalFault(e.what());
  } catch (...) {
    throw InternalFault("a task on the runtime ended with an unknown exception");
  }
}

}  // namespace zephlar::ffi
