/*
 * Wraps the receiving end of a quote channel whose sending end belongs to a socket task on the
 * runtime's stream thread. `create` builds the stream URL, the channel and a shared `connected`
 * flag, and spawns the task before returning the stream. `recv` takes the receiver out of its slot
 * under the mutex, blocks without the lock, and puts it back unless the channel reported closed,
 * so a closed stream's later calls return nothing at once. `close` and the destructor drop the
 * receiver, which closes the channel and makes the task's next send fail.
 */
#include "ffi/quote_stream.hpp"

#include <limits>
#include <memory>
#include <utility>

#include "ffi/internal_fault.hpp"
#include "ffi/quote_socket.hpp"
#include "ffi/zeph_client.hpp"

namespace zephlar::ffi {

std::chrono::steady_clock::time_point quote_deadline(std::chrono::steady_clock::time_point now, SecondsSpan timeout) {
  using clock = std::chrono::steady_clock;
  constexpr auto thirty_years = std::chrono::seconds(946'080'000);
  const auto room = clock::time_point::max() - now;  // now is never negative on a monotonic clock
  const std::chrono::nanoseconds span = timeout.to_nanoseconds();
  // A span of `nanoseconds::max()`, or one past the clock's largest time point, is capped at
  // thirty years from now so `now + span` cannot overflow; a 1.5 s timeout gives `now + 1.5 s`.
  if (span == std::chrono::nanoseconds::max() || span > room) return now + thirty_years;
  return now + std::chrono::duration_cast<clock::duration>(span);
}

QuoteStream::QuoteStream(std::shared_ptr<Runtime> runtime, QuoteReceiver receiver,
                         std::shared_ptr<std::atomic<bool>> connected) noexcept
    : life::Member(false),
      runtime_(std::move(runtime)),
      receiver_(std::move(receiver)),
      connected_(std::move(connected)) {
  enlist();
}

std::shared_ptr<QuoteStream> QuoteStream::create(std::shared_ptr<Runtime> runtime, std::string_view base_url,
                                                 std::string_view pair_ticker) {
  std::string url = quote_stream_url(base_url);
  auto [sender, receiver] = make_quote_channel(quote_channel_capacity);
  auto connected = std::make_shared<std::atomic<bool>>(true);
  // The flag starts true; the task clears it when it ends on its own.
  spawn_quote_socket(*runtime, std::move(url), std::string(pair_ticker), connected, std::move(sender));
  return std::shared_ptr<QuoteStream>(new QuoteStream(std::move(runtime), std::move(receiver), std::move(connected)));
}

QuoteStream::~QuoteStream() {
  delist();
  runtime_.reset();
  // When `inherited()` holds, the receiver is moved out first, so the reset below finds an empty
  // slot and the channel stays open.
  if (inherited()) leave_receiver_behind();
  {
    const std::lock_guard lock(receiver_mutex_);
    receiver_.reset();
  }
  connected_.reset();
}

std::optional<std::string> QuoteStream::recv(double timeout_secs) {
  const SecondsSpan timeout = seconds_to_span(timeout_secs);
  if (Runtime::on_runtime_thread()) throw InternalFault(blocking_on_runtime_thread_message);
  return recv_with_timeout(timeout);
}

std::optional<std::string> QuoteStream::recv_with_timeout(SecondsSpan timeout) {
  if (inherited()) return std::nullopt;
  QuoteReceiver receiver;
  {
    const std::lock_guard lock(receiver_mutex_);
    if (!receiver_) return std::nullopt;
    // Blocking without the lock lets `close` and the destructor take the mutex meanwhile. A second
    // concurrent `recv` finds the slot empty and returns nothing at once.
    receiver = std::move(receiver_);
  }
  const auto deadline = quote_deadline(std::chrono::steady_clock::now(), timeout);
  std::string text;
  switch (receiver.receive_until(deadline, text)) {
    case QuoteReceiver::Status::received: {
      const std::lock_guard lock(receiver_mutex_);
      receiver_ = std::move(receiver);
      return text;
    }
    case QuoteReceiver::Status::timed_out: {
      const std::lock_guard lock(receiver_mutex_);
      receiver_ = std::move(receiver);
      return std::nullopt;
    }
    case QuoteReceiver::Status::closed:
      // The local receiver is destroyed at return, closing the channel for good.
      break;
  }
  // Closed and drained: the receiving end goes, the slot stays empty.
  return std::nullopt;
}

bool QuoteStream::receiver_slot_empty() noexcept {
  const std::lock_guard lock(receiver_mutex_);
  return !receiver_;
}

std::shared_ptr<QuoteStream> ZephClient::create_quote_stream(std::string_view pair_ticker) const {
  return QuoteStream::create(runtime_, core_->config().base_url, pair_ticker);
}

void QuoteStream::leave_receiver_behind() noexcept {
  const std::lock_guard lock(receiver_mutex_);
  if (!receiver_) return;
  try {
    // The receiver is moved into a heap object that is released and never freed, so its receiving
    // end is not dropped.
    static_cast<void>(std::make_unique<QuoteReceiver>(std::move(receiver_)).release());
  } catch (...) {
    // No memory to keep it in: it is released after all.
  }
}

void QuoteStream::close() noexcept {
  if (inherited()) {
    leave_receiver_behind();
    return;
  }
  // A cleared flag ends the task's read loop before its next read. Dropping the receiver discards
  // queued texts and fails a parked send.
  connected_->exchange(false, std::memory_order_acq_rel);
  QuoteReceiver dropped;
  const std::lock_guard lock(receiver_mutex_);
  dropped = std::move(receiver_);
  dropped.reset();
}

}  // namespace zephlar::ffi
