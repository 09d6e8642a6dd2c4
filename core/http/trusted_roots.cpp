#include "core/http/trusted_roots.hpp"

#include <mutex>
#include <utility>

#include "core/http/test_roots.hpp"
#include "core/never_destroyed.hpp"
#include "core/process_life.hpp"

namespace zephlar::http {
namespace {

// Read by every client being made. A fork made while another thread makes
// one takes the lock first, so that the child's clients never wait for a
// thread that is not there.
struct CurrentRoots final : life::Member {
  CurrentRoots() : life::Member(false) { enlist(); }
  void lock_for_fork() noexcept override { mutex.lock(); }
  void unlock_after_fork() noexcept override { mutex.unlock(); }

  std::mutex mutex;
  // The compiled-in roots alone: the set outside tests, and again once
  // tests clear theirs, so that its store is built once.
  const std::shared_ptr<const TrustedRoots> compiled_in = std::make_shared<const TrustedRoots>();
  std::shared_ptr<const TrustedRoots> current = compiled_in;
};

// Never destroyed: a quote stream's thread may read it while the static
// objects of an exiting process are destroyed.
CurrentRoots& current_roots() {
  static NeverDestroyed<CurrentRoots> holder;
  return holder.value;
}

}  // namespace

std::shared_ptr<const TrustedRoots> trusted_roots() {
  auto& roots = current_roots();
  const std::lock_guard lock(roots.mutex);
  return roots.current;
}

namespace testing {

void add_trusted_root_for_tests(std::string pem) {
  auto& roots = current_roots();
  const std::lock_guard lock(roots.mutex);
  auto next = std::make_shared<TrustedRoots>(*roots.current);
  next->test_roots.push_back(std::move(pem));
  roots.current = std::move(next);
}

void clear_trusted_roots_for_tests() {
  auto& roots = current_roots();
  const std::lock_guard lock(roots.mutex);
  roots.current = roots.compiled_in;
}

}  // namespace testing
}  // namespace zephlar::http
