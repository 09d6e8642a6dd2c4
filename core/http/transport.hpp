// The transfer engines behind an HttpClient: a few libcurl multi handles,
// each driven by a thread of its own. Callers start a transfer with
// async_perform and are resumed on their own executor when it ends; no
// caller thread ever waits on the network.
//
// Every transfer speaks HTTP/1.1 to http or https URLs only, trusts only
// the roots the transport was built with, and ends when the total time-out
// runs out. It follows up to 10 redirects (301, 302, 303, 307 and 308 with a
// Location; any other code is an answer), each hop a request of its own: a
// POST goes on as a GET, without body or content type, after 301, 302 and
// 303, and is sent again whole after 307 and 308; each hop takes the proxy
// the environment names for its own scheme. An answer exists once its whole
// header block has arrived; a connection that ends before is a failure.
// Each request is sent at most once per transfer: a kept-alive connection
// that dies after the request went out ends the transfer with an error
// instead of sending the request again, since the server may have acted on
// it; a pooled connection on which the server has spoken while it sat idle
// (closed it, in effect) is never used for a request, which goes out on a
// new connection instead. Answer bodies are bounded by max_body_bytes.
// Connections are pooled in each engine and reused by later transfers from
// any thread.
#pragma once

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/http/http_client.hpp"
#include "core/http/http_error.hpp"
#include "core/json/request_body.hpp"
#include "core/result.hpp"

namespace zephlar::http {

// The largest answer body a transfer takes. No answer of the service or of
// the node comes near it (the longest lists are a few megabytes); a server
// that sends more, or sends without end, would otherwise grow the host's
// memory until the time-out. A body beyond it ends the transfer as a failed
// body read and its memory is handed back.
inline constexpr std::size_t max_body_bytes = std::size_t{64} << 20;

struct TransferRequest {
  Method method = Method::get;
  std::string url;
  std::optional<json::RequestBody> body;  // sent with its content type
};

// How a transfer ended. `answered` tells whether the header block of the
// final answer (not a 1xx, not a redirect that was followed) arrived in
// full; `error` whether the transfer failed, before or after that point.
struct TransferResult {
  bool cancelled = false;  // aborted through the caller's cancellation slot
  bool answered = false;
  std::uint16_t status = 0;  // of the final answer, when answered
  std::string body;          // complete only when there is no error
  std::optional<HttpError> error;
};

class RootStore;
struct TrustedRoots;

class Transport {
 public:
  struct Options {
    // Total time-out of each transfer; must be positive (sub-millisecond
    // values are rounded up to 1 ms).
    std::chrono::nanoseconds timeout{};
    // The roots TLS trusts; nothing else is trusted.
    std::shared_ptr<const TrustedRoots> trusted_roots;
    // The largest answer body a transfer takes (see max_body_bytes); a
    // smaller bound is reached sooner, which is what tests use it for.
    std::size_t max_body_bytes = http::max_body_bytes;
  };

  // Starts the transfer threads; the error text says what failed.
  static Result<std::unique_ptr<Transport>, std::string> create(Options options);
  // Stops the threads; transfers still running end as cancelled. Once the
  // process has begun to exit, or in a child process for engines inherited
  // from the parent, the threads and connections are left as they are.
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Runs one transfer. Completes with void(TransferResult) through the
  // handler's associated executor, never inline. A cancellation emitted on
  // the handler's cancellation slot aborts the transfer and completes it
  // with `cancelled` set. When memory runs out while the transfer is set up,
  // it completes with an error as well.
  template <class CompletionToken>
  auto async_perform(TransferRequest request, CompletionToken&& token) {
    return boost::asio::async_initiate<CompletionToken, void(TransferResult)>(
        [this](auto handler, TransferRequest req) {
          using Impl = CompletionImpl<std::decay_t<decltype(handler)>>;
          std::shared_ptr<Impl> completion;
          try {
            completion = std::make_shared<Impl>(std::move(handler));
          } catch (...) {
            // The handler is still ours: nothing was built from it.
            post_out_of_memory(std::move(handler));
            return;
          }
          auto claim = claim_engine();
          if (!claim) {
            fail_to_start(completion, std::move(claim).error());
            return;
          }
          std::shared_ptr<CancelToken> cancel;
          try {
            cancel = claim->cancel_token();
            auto slot = boost::asio::get_associated_cancellation_slot(completion->handler());
            // Connected before the transfer is handed over, so the slot is
            // never touched while the completion may already be running.
            if (slot.is_connected()) slot.template emplace<CancelHandler>(cancel);
          } catch (...) {
            // The claim goes back with it.
            fail_to_start(completion, start_failure());
            return;
          }
          start(std::move(req), std::move(completion), std::move(cancel), std::move(claim).value());
        },
        token, std::move(request));
  }

  // Takes back the body of a finished transfer once its reader is done with
  // it, so that a later large answer is received into memory that is
  // already in place rather than into freshly mapped pages. Any thread.
  void recycle_body(std::string body) noexcept;

  class Engine;
  struct CancelToken;
  struct Shared;

  // A transfer counted on the engine it picked, from the pick until that
  // engine takes the transfer over; given back when it is dropped before.
  class EngineClaim {
   public:
    explicit EngineClaim(std::shared_ptr<Engine> engine) noexcept;
    EngineClaim(EngineClaim&& other) noexcept = default;
    EngineClaim& operator=(EngineClaim&&) = delete;
    ~EngineClaim();

    // A new cancel token that reaches the engine. May throw std::bad_alloc.
    std::shared_ptr<CancelToken> cancel_token() const;
    // The engine, which counts the transfer from now on until it delivers
    // it back.
    std::shared_ptr<Engine> hand_over() && noexcept { return std::move(engine_); }

   private:
    std::shared_ptr<Engine> engine_;
  };
  // Used by create; the engines are defined with the transport.
  Transport(std::shared_ptr<Shared> shared, std::vector<std::shared_ptr<Engine>> engines);

  // Hands the result to a waiting caller.
  class Completion {
   public:
    virtual ~Completion() = default;
    // Posts the caller's handler with `result`. Throws when the posting
    // cannot get memory; the handler is then kept, and posting may be tried
    // again later. Succeeds at most once.
    virtual void post(const std::shared_ptr<Completion>& self) = 0;

    TransferResult result;
  };

 private:
  template <class Handler>
  class CompletionImpl final : public Completion {
   public:
    explicit CompletionImpl(Handler handler)
        : work_(boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                    boost::asio::execution::outstanding_work.tracked)),
          handler_(std::move(handler)) {}

    Handler& handler() noexcept { return handler_; }

    void post(const std::shared_ptr<Completion>& self) override {
      auto ex = boost::asio::get_associated_executor(handler_);
      // The posted function shares the completion rather than taking the
      // handler out of it, so a post that fails for want of memory loses
      // nothing.
      boost::asio::post(ex, [self = std::static_pointer_cast<CompletionImpl>(self)]() mutable {
        // The work claim stays with the completion: whichever side drops
        // the last share releases it, the transfer thread only once its
        // post has returned, so the caller's context cannot run out of
        // work, and go, while that post is still inside it.
        std::move(self->handler_)(std::move(self->result));
      });
    }

   private:
    // Keeps the caller's executor from running out of work while the
    // transfer is under way.
    decltype(boost::asio::prefer(std::declval<boost::asio::associated_executor_t<Handler>>(),
                                 boost::asio::execution::outstanding_work.tracked)) work_;
    Handler handler_;
  };

  struct CancelHandler {
    explicit CancelHandler(std::shared_ptr<CancelToken> token) : token_(std::move(token)) {}
    void operator()(boost::asio::cancellation_type type) noexcept;
    std::shared_ptr<CancelToken> token_;
  };

  // Last resort when not even the completion can be built: the handler is
  // posted on its own. Lost only if that fails too.
  template <class Handler>
  static void post_out_of_memory(Handler handler) {
    auto ex = boost::asio::get_associated_executor(handler);
    try {
      boost::asio::post(ex, [handler = std::move(handler)]() mutable {
        TransferResult result;
        result.error = out_of_memory();
        std::move(handler)(std::move(result));
      });
    } catch (...) {
    }
  }

  // Completes a transfer that could not be handed over with `error`.
  static void fail_to_start(const std::shared_ptr<Completion>& completion, HttpError error) noexcept;
  // Held without allocating, so it can always be made.
  static HttpError out_of_memory() noexcept;
  // The error for the exception being handled while a transfer is set up.
  static HttpError start_failure() noexcept;

  // Replaces engines inherited from a parent process. Throws
  // std::runtime_error when new ones cannot be started.
  void refresh_engines();

  // Picks the engine for a new transfer and counts the transfer on it,
  // after replacing engines inherited from a parent process.
  Result<EngineClaim, HttpError> claim_engine() noexcept;
  void start(TransferRequest request, std::shared_ptr<Completion> completion, std::shared_ptr<CancelToken> cancel,
             EngineClaim claim) noexcept;

  std::shared_ptr<Shared> shared_;
  std::vector<std::shared_ptr<Engine>> engines_;  // changed under shared_->pick_mutex
  std::atomic<std::uint64_t> engines_generation_;  // the fork generation that started them
};

}  // namespace zephlar::http
