// The read-write lock's release while the allocator fails. This program
// links an allocator that fails one chosen allocation of the process
// (tests/support/failing_malloc.h); the test is its only thread.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>

#include "core/client/async_rw_lock.hpp"
#include "tests/support/failing_malloc.h"

namespace zephlar::client {
namespace {

namespace asio = boost::asio;

// A reader waits behind a writer; the writer lets go with the n-th
// allocation from then on failing, for each n until the release needs no
// more. The release never ends the process (it is noexcept), the lock goes
// to the reader in every case, and a grant that could not be handed to the
// reader's executor for want of memory is handed over by the next request
// made on the lock. The release runs outside the reader's event loop, whose
// thread would otherwise recycle memory instead of allocating it.
TEST(AsyncRwLockAllocationTest, ReleaseGrantsTheWaiterWhicheverAllocationFails) {
  unsigned long failed_posts = 0;
  for (unsigned long n = 1;; ++n) {
    asio::io_context context;
    AsyncRwLock lock;
    std::optional<AsyncRwLock::WriteGuard> writer = lock.try_write();
    ASSERT_TRUE(writer);
    bool resumed = false;
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
          auto reader = co_await lock.read();
          resumed = true;
        },
        asio::detached);
    context.poll();
    ASSERT_EQ(lock.state().waiting, 1u);

    failing_malloc_arm(n);
    writer.reset();
    const bool failed = failing_malloc_has_failed() != 0;
    failing_malloc_disarm();

    EXPECT_EQ(lock.state().readers, 1u) << "allocation " << n;
    EXPECT_EQ(lock.state().waiting, 0u) << "allocation " << n;
    context.poll();
    if (!resumed) {
      ++failed_posts;
      EXPECT_FALSE(lock.try_write()) << "allocation " << n;
      context.poll();
      EXPECT_TRUE(resumed) << "allocation " << n;
    }
    EXPECT_EQ(lock.state().readers, 0u) << "allocation " << n;
    if (!failed) break;
  }
  // The hand-over allocates outside an event loop: some failure hit it.
  EXPECT_GT(failed_posts, 0u);
}

}  // namespace
}  // namespace zephlar::client
