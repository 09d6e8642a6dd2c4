/*
 * Implements the client's request path. create builds a transport with the trusted roots and a
 * body bound, then wraps it in a shared client. execute_with_retry calls send_request in a loop,
 * waiting the back-off delay on a steady timer before each repeat, and stops on success,
 * cancellation, a non-retryable error or the last allowed try. send_request runs one transfer and
 * turns its result into a 2xx Response or a CoreError. A system_error thrown by a cancelled await
 * becomes cancelled_error wherever it can arrive.
 */
#include "core/http/http_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "core/http/backoff.hpp"
#include "core/http/reason_phrase.hpp"
#include "core/http/transport.hpp"
#include "core/http/trusted_roots.hpp"
#include "core/http/utf8_lossy.hpp"

namespace zephlar::http {
namespace asio = boost::asio;

CoreError cancelled_error() { return CoreError::network("HTTP request failed", request_cancelled_error()); }

CoreResult<std::shared_ptr<HttpClient>> HttpClient::create(std::string base_url, std::chrono::nanoseconds timeout,
                                                           RetryConfig retry) {
  // Uses the transport's default bound, the namespace constant max_body_bytes.
  return create(std::move(base_url), timeout, retry, max_body_bytes);
}

CoreResult<std::shared_ptr<HttpClient>> HttpClient::create(std::string base_url, std::chrono::nanoseconds timeout,
                                                           RetryConfig retry, std::size_t max_body_bytes) {
  auto transport = Transport::create(Transport::Options{timeout, trusted_roots(), max_body_bytes});
  if (!transport) return Err(CoreError(CoreError::Config{"Failed to create HTTP client: " + transport.error()}));
  return std::make_shared<HttpClient>(Key{}, std::move(base_url), timeout, retry, std::move(transport).value());
}

HttpClient::HttpClient(Key, std::string base_url, std::chrono::nanoseconds timeout, RetryConfig retry,
                       std::unique_ptr<Transport> transport)
    : base_url_(std::move(base_url)), timeout_(timeout), retry_(retry), transport_(std::move(transport)) {}

HttpClient::~HttpClient() = default;

double HttpClient::timeout_seconds() const noexcept { return std::chrono::duration<double>(timeout_).count(); }

void HttpClient::recycle_body(std::string body) { transport_->recycle_body(std::move(body)); }

std::string HttpClient::build_url(std::string_view path) const {
  std::string_view base = base_url_;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url;
  url.reserve(base.size() + path.size());
  url.append(base).append(path);
  return url;
}

Task<Response> HttpClient::execute_with_retry(Method method, std::string url, std::optional<BodyWriter> body) {
  // The client outlives every operation under way on it.
  const auto self = shared_from_this();
  // Counts repeats, so the first try waits for nothing; with max_retries 3 there are at most four
  // tries, attempts 0 to 3.
  std::uint32_t attempt = 0;
  for (;;) {
    if (attempt > 0) {
      asio::steady_timer timer(co_await asio::this_coro::executor);
      timer.expires_after(wait_for_delay(retry_.delay_for_attempt(attempt)));
      boost::system::error_code ec;
      try {
        std::tie(ec) = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      } catch (const boost::system::system_error&) {
        // Cancelled before the wait began.
        co_return Err(cancelled_error());
      }
      // A non-zero code means the wait was aborted, which is taken as cancellation.
      if (ec) co_return Err(cancelled_error());
    }

    // Declared outside the try so that the awaited result outlives it.
    std::optional<CoreResult<Response>> result;
    try {
      result.emplace(co_await send_request(method, url, body));
    } catch (const boost::system::system_error&) {
      co_return Err(cancelled_error());
    }
    // A success is returned even if a cancellation arrived meanwhile.
    if (result->ok()) co_return std::move(*result);
    // Read in place: awaiting another coroutine would throw once cancelled.
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
      co_return std::move(*result);
    }
    // Attempt 3 failing with max_retries 3 returns its error instead of trying again.
    if (!result->error().is_retryable() || attempt >= retry_.max_retries) co_return std::move(*result);
    ++attempt;
  }
}

Task<Response> HttpClient::send_request(Method method, const std::string& url, const std::optional<BodyWriter>& body) {
  // A zero or negative time-out is reported as a timeout error before any transfer is started.
  if (timeout_ <= std::chrono::nanoseconds::zero()) {
    co_return Err(CoreError::from_http_error(timed_out_error(), timeout_seconds()));
  }

  TransferRequest request{method, url, std::nullopt};
  // The writer runs once per try, so every repeat sends a freshly built body.
  if (body) request.body = (*body)();
  TransferResult result;
  try {
    result = co_await transport_->async_perform(std::move(request), asio::use_awaitable);
  } catch (const boost::system::system_error&) {
    // Cancelled before the transfer began.
    co_return Err(cancelled_error());
  }
  // Checked first, since a cancelled transfer may also carry an error.
  if (result.cancelled) co_return Err(cancelled_error());

  if (!result.answered) {
    // No answer: the request could not be sent or its answer's headers did
    // not arrive.
    HttpError error = result.error ? std::move(*result.error) : HttpError{HttpError::Kind::other, 0, "No answer"};
    co_return Err(CoreError::from_http_error(std::move(error), timeout_seconds()));
  }

  // Only 2xx answers produce a Response; every other status below is an error.
  if (result.status >= 200 && result.status <= 299) {
    // A failure while reading the body is the parser's to report.
    Response response{result.status, {}, std::move(result.error)};
    // A body cut short by an error is dropped, and parse_response reports body_error instead.
    if (!response.body_error) response.body = std::move(result.body);
    co_return response;
  }

  // An unreadable body of an error answer is shown as the empty text.
  std::string details = result.error ? std::string() : utf8_lossy(result.body);
  // A 404 becomes an Api error with the reason phrase for 404, the body as text and status 404.
  co_return Err(
      CoreError(CoreError::Api{std::string(reason_phrase(result.status)), std::move(details), result.status}));
}

}  // namespace zephlar::http
