// Handing a finished transfer back to its caller when the post to the
// caller's executor fails, as a post does when it finds no memory for the
// function it queues: the transfer waits and is posted again on a later
// turn of its engine, and the caller gets its one result.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/http/transport.hpp"
#include "core/http/trusted_roots.hpp"
#include "tests/http/http_test_support.hpp"
#include "tests/support/fake_service.hpp"

namespace zephlar::testing {
namespace {

using http::TransferResult;

// What a refusing executor has done, shared by its copies.
struct PostTally {
  explicit PostTally(int refusals) : left_to_refuse(refusals) {}
  std::atomic<int> left_to_refuse;
  std::atomic<int> refused{0};
  std::atomic<int> queued{0};
};

// An executor that throws std::bad_alloc instead of queueing the function
// for the first `left_to_refuse` submissions, and otherwise queues it on
// `Inner`. Properties (blocking, work tracking) are those of `Inner`.
template <class Inner>
class RefusingExecutor {
 public:
  RefusingExecutor(Inner inner, std::shared_ptr<PostTally> tally) noexcept
      : inner_(std::move(inner)), tally_(std::move(tally)) {}

  template <class Function>
  void execute(Function&& f) const {
    if (tally_->left_to_refuse.fetch_sub(1) > 0) {
      tally_->refused.fetch_add(1);
      throw std::bad_alloc();
    }
    tally_->queued.fetch_add(1);
    asio::post(inner_, std::forward<Function>(f));
  }

  template <class Property>
  auto require(const Property& property) const
      -> RefusingExecutor<std::decay_t<decltype(asio::require(std::declval<const Inner&>(), property))>> {
    return {asio::require(inner_, property), tally_};
  }

  template <class Property>
  auto query(const Property& property) const -> decltype(asio::query(std::declval<const Inner&>(), property)) {
    return asio::query(inner_, property);
  }

  bool operator==(const RefusingExecutor& other) const noexcept {
    return inner_ == other.inner_ && tally_ == other.tally_;
  }
  bool operator!=(const RefusingExecutor& other) const noexcept { return !(*this == other); }

 private:
  Inner inner_;
  std::shared_ptr<PostTally> tally_;
};

class DeliveryTest : public HttpTest {
 protected:
  void SetUp() override {
    auto created = http::Transport::create({60s, http::trusted_roots(), http::max_body_bytes});
    ASSERT_TRUE(created) << created.error();
    transport_ = std::move(created).value();
  }

  http::TransferRequest get(const std::string& path) const {
    return {http::Method::get, service_.base_url() + path, std::nullopt};
  }

  FakeService service_;
  std::unique_ptr<http::Transport> transport_;
};

TEST_F(DeliveryTest, ACompletionWhosePostFailsIsPostedAgainAndDeliveredOnce) {
  for (const int refusals : {1, 3}) {
    SCOPED_TRACE(refusals);
    service_.reset();
    service_.script("GET", "/t/once", {answer(200, R"({"delivered":true})")});
    service_.script("GET", "/t/next", {answer(200)});
    asio::io_context context;
    const auto tally = std::make_shared<PostTally>(refusals);
    int calls = 0;
    std::optional<TransferResult> result;
    transport_->async_perform(
        get("/t/once"), asio::bind_executor(RefusingExecutor(context.get_executor(), tally), [&](TransferResult r) {
          ++calls;
          result = std::move(r);
        }));
    // A bound for a delivery that never comes, not a measure.
    context.run_for(30s);
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->error) << result->error->message;
    EXPECT_TRUE(result->answered);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, R"({"delivered":true})");
    EXPECT_EQ(tally->refused.load(), refusals);
    EXPECT_EQ(tally->queued.load(), 1);
    // Posted again, never sent again.
    EXPECT_EQ(service_.requests().size(), 1u);

    // The engine goes on with the next transfer as usual.
    std::optional<TransferResult> next;
    transport_->async_perform(get("/t/next"),
                              asio::bind_executor(context, [&](TransferResult r) { next = std::move(r); }));
    context.restart();
    context.run_for(30s);
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->error);
    EXPECT_EQ(next->status, 200);
    EXPECT_EQ(service_.requests().size(), 2u);
  }
}

}  // namespace
}  // namespace zephlar::testing
