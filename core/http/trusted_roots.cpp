#include "core/http/trusted_roots.hpp"

#include <mutex>
#include <vector>

#include "core/http/test_roots.hpp"
#include "core/never_destroyed.hpp"
#include "core/process_life.hpp"

namespace zephlar::http {
namespace {

// Read by every client being made. A fork made while another thread makes
// one takes the lock first, so that the child's clients never wait for a
// thread that is not there.
struct TestRoots final : life::Member {
  TestRoots() noexcept : life::Member(false) { enlist(); }
  void lock_for_fork() noexcept override { mutex.lock(); }
  void unlock_after_fork() noexcept override { mutex.unlock(); }

  std::mutex mutex;
  std::vector<std::string> pems;
};

// Never destroyed: a quote stream's thread may read it while the static
// objects of an exiting process are destroyed.
TestRoots& test_roots() {
  static NeverDestroyed<TestRoots> holder;
  return holder.value;
}

}  // namespace

std::string trusted_roots_pem() {
  std::string bundle(compiled_in_roots());
  auto& extra = test_roots();
  const std::lock_guard lock(extra.mutex);
  for (const auto& pem : extra.pems) {
    if (!bundle.empty() && bundle.back() != '\n') bundle.push_back('\n');
    bundle += pem;
  }
  return bundle;
}

namespace testing {

void add_trusted_root_for_tests(std::string pem) {
  auto& extra = test_roots();
  const std::lock_guard lock(extra.mutex);
  extra.pems.push_back(std::move(pem));
}

void clear_trusted_roots_for_tests() {
  auto& extra = test_roots();
  const std::lock_guard lock(extra.mutex);
  extra.pems.clear();
}

}  // namespace testing
}  // namespace zephlar::http
