// What the library does when its host process exits or forks.
//
// The library's own threads (the transfer engines, a runtime's worker and
// stream threads) call into libcurl and OpenSSL. Two moments of the host's
// life make that unsafe:
//
// - Exit. exit() runs the handlers registered with atexit in reverse order,
//   OpenSSL's own clean-up among them, while our threads still run. The exit
//   hook registered here (after libcurl and OpenSSL have registered theirs,
//   so it runs before their clean-up) asks every thread of ours to park: to
//   stop where it holds nothing and never touch either library again. A
//   transfer engine first ends every transfer it holds with an error, so that
//   calling threads are not left waiting; transfers started later fail at
//   once. Objects released after the hook leave their threads and library
//   handles where they are, since cleaning them up would need OpenSSL.
//
// - fork(). Only the forking thread goes on in the child. Before the fork,
//   every thread of ours is brought to a point where it holds no lock and is
//   in neither library, and the locks the child may need are taken by the
//   forking thread; both processes then let go. In the child each member
//   whose threads stayed behind belongs to an older generation: it never
//   joins or stops those threads and never closes what it inherited (the
//   connections, epoll instances and TLS sessions are the parent's too), and
//   the objects that own it make fresh threads and connections on first use.
//
// Members (below) are listed process-wide so that the hooks can reach them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace zephlar::life {

// Sets up, once per process and in this order: libcurl's global state (and
// through it OpenSSL's), the exit hook and the fork handlers. Returns
// libcurl's set-up code (0 when it succeeded); the hooks are installed either
// way. Any thread.
int set_up_process() noexcept;

// Whether the exit hook has begun. Nothing of the library may touch libcurl
// or OpenSSL from a thread of its own once it has.
bool exiting() noexcept;

// The process's fork generation: 0 in the process that loaded the library,
// one more in each child forked from a process with a given generation.
std::uint64_t generation() noexcept;

// Called by a thread of ours where it holds no lock and is inside neither
// library: while a fork is being prepared it waits there until the fork has
// happened (in the parent; in the child the thread no longer exists).
void pause_if_forking() noexcept;

// The threads of one owner (an engine, a runtime). The owner counts each
// thread before starting it; the thread reports how it ends. Shared with the
// threads, which may outlive their owner's interest in them.
class ThreadTally {
 public:
  // Before starting a thread.
  void add() noexcept;
  // The thread counted by add could not be started.
  void not_started() noexcept { leave(); }
  // At the very end of the thread's body.
  void finished() noexcept { leave(); }
  // Stops the calling thread for good, once the exit hook has begun: it
  // reports itself parked and then sleeps with every signal blocked until
  // the process ends. Never returns.
  [[noreturn]] void park() noexcept;
  // Waits until every counted thread has finished or parked. True when none
  // has parked (they may all be joined); false when at least one has (those
  // are to be left alone, and what they use must never be released).
  bool wait_finished_or_parked() noexcept;

 private:
  void leave() noexcept;
  std::atomic<int> running_{0};
  std::atomic<bool> parked_{false};
};

// Something the exit hook and the fork handlers act on. A derived class
// enlists once it is fully built and delists first thing in its destructor.
// The hooks call the virtual functions with the process-wide list locked:
// they must not enlist or delist anything, nor wait for a thread that may.
class Member {
 public:
  Member(const Member&) = delete;
  Member& operator=(const Member&) = delete;

  // The exit hook has begun: wake the member's threads so that they park.
  virtual void wake_for_exit() noexcept {}
  // A fork is being prepared: wake the member's threads so that they reach
  // pause_if_forking.
  virtual void wake_for_fork() noexcept {}
  // Then, with every thread of ours paused: take the locks that a thread of
  // the child may need, so that none is held there by a thread that is gone.
  virtual void lock_for_fork() noexcept {}
  // After the fork, in the parent and in the child: let go of them.
  virtual void unlock_after_fork() noexcept {}
  // In the child, in place of unlock_after_fork: also forget what the
  // threads that stayed behind held of the member (a lock's holders and
  // waiters, say), since they will never give it back there.
  virtual void unlock_in_child() noexcept { unlock_after_fork(); }

  // The generation of the process that made the member.
  std::uint64_t generation() const noexcept { return generation_; }
  // Whether the member was made in an earlier generation than this process:
  // its threads are gone, and what it holds is shared with another process.
  bool inherited() const noexcept;

 protected:
  // `owns_threads`: the member stands for threads, which stay behind in a
  // child; such a member leaves the list in the child.
  explicit Member(bool owns_threads) noexcept;
  ~Member();
  void enlist() noexcept;
  void delist() noexcept;

 private:
  friend struct Registry;
  Member* prev_ = nullptr;
  Member* next_ = nullptr;
  bool listed_ = false;
  const bool owns_threads_;
  const std::uint64_t generation_;
};

// Holds the process-wide list locked, so that the exit hook and the fork
// handlers run entirely before or entirely after what is done meanwhile. A
// member that starts a thread counts it, starts it and records it where
// wake_for_fork finds it under one hold: a fork then either sees the thread
// and wakes it, or waits for none that it cannot wake. Nothing done under
// it may enlist or delist a member.
class ListLock {
 public:
  ListLock() noexcept;
  ~ListLock();
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;
};

// The error text of a transfer or a client that the library refuses because
// the process is exiting.
inline constexpr const char* exiting_message = "The process is exiting";

}  // namespace zephlar::life
