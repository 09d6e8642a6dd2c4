#include "core/http/transport.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <new>
#include <stdexcept>

#include "core/http/transport_engine.hpp"
#include "core/http/transport_failures.hpp"
#include "core/http/transport_shared.hpp"
#include "core/http/transport_transfer.hpp"
#include "core/process_life.hpp"

namespace zephlar::http {
namespace {

using detail::error_or_oom;
using detail::exiting_error;
using detail::out_of_memory_error;
using detail::prepare;
using detail::retire;
using detail::start_engines;
using detail::Transfer;
using detail::TransferList;

// libcurl's global state is set up once per process and never torn down:
// other parts of the host may use libcurl too. The process's exit and fork
// hooks are set up with it.
CURLcode global_init() { return static_cast<CURLcode>(life::set_up_process()); }

long timeout_ms(std::chrono::nanoseconds timeout) noexcept {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
  // 0 would mean "no limit" to libcurl.
  return static_cast<long>(std::clamp<std::chrono::milliseconds::rep>(ms, 1, LONG_MAX));
}

// Transfers an engine takes before the next one is used (see
// new_cancel_token). One engine thread keeps up with about four callers of
// small answers; sixteen callers on one engine made that thread the
// bottleneck (calls took more than twice as long as with four engines, for
// no less CPU per call), so 16 callers now spread over four engines.
constexpr std::size_t transfers_per_engine = 4;

}  // namespace

Result<std::unique_ptr<Transport>, std::string> Transport::create(Options options) {
  if (const CURLcode rc = global_init(); rc != CURLE_OK) return Err(std::string(curl_easy_strerror(rc)));
  if (life::exiting()) return Err(std::string(life::exiting_message));
  auto shared = std::make_shared<Shared>();
  shared->timeout_ms = timeout_ms(options.timeout);
  shared->max_body_bytes = options.max_body_bytes;
  shared->trusted = std::move(options.trusted_roots);
  shared->enlist();

  auto engines = start_engines(shared);
  if (!engines) return Err(std::move(engines).error());
  return std::make_unique<Transport>(std::move(shared), std::move(engines).value());
}

Transport::Transport(std::shared_ptr<Shared> shared, std::vector<std::shared_ptr<Engine>> engines)
    : shared_(std::move(shared)), engines_(std::move(engines)), engines_generation_(life::generation()) {}

Transport::~Transport() { retire(engines_); }

// In a child process the engines inherited from the parent have no threads
// here and their connections are the parent's: the first transfer started in
// the child leaves them as they are and starts fresh ones.
void Transport::refresh_engines() {
  const std::uint64_t now = life::generation();
  auto fresh = start_engines(shared_);
  if (!fresh) throw std::runtime_error("Failed to restart the transfer engines after fork: " + fresh.error());
  std::vector<std::shared_ptr<Engine>> surplus = std::move(fresh).value();
  {
    const std::lock_guard lock(shared_->pick_mutex);
    if (engines_generation_.load() != now) {
      for (auto& engine : engines_) engine->request_stop_unless_inherited(engine);
      engines_.swap(surplus);
      engines_generation_.store(now);
      // What is left in `surplus` is the inherited engines, kept for good.
    }
  }
  retire(surplus);
}

HttpError Transport::out_of_memory() noexcept { return out_of_memory_error(); }

HttpError Transport::start_failure() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return out_of_memory_error();
  } catch (const std::exception& e) {
    return error_or_oom(HttpError::Kind::other, CURLE_FAILED_INIT, e.what());
  } catch (...) {
    return out_of_memory_error();
  }
}

void Transport::fail_to_start(const std::shared_ptr<Completion>& completion, HttpError error) noexcept {
  completion->result.error = std::move(error);
  try {
    completion->post(completion);
  } catch (...) {
  }
}

Transport::EngineClaim::EngineClaim(std::shared_ptr<Engine> engine) noexcept : engine_(std::move(engine)) {
  engine_->claim();
}

Transport::EngineClaim::~EngineClaim() {
  if (engine_) engine_->unclaim();
}

std::shared_ptr<Transport::CancelToken> Transport::EngineClaim::cancel_token() const {
  auto token = std::make_shared<CancelToken>();
  token->engine = engine_;
  return token;
}

Result<Transport::EngineClaim, HttpError> Transport::claim_engine() noexcept {
  try {
    if (engines_generation_.load() != life::generation()) refresh_engines();
  } catch (...) {
    return Err(start_failure());
  }
  // The first engine, in a fixed order, that has fewer than
  // transfers_per_engine under way; when all have that many, the one with
  // the fewest. An engine carries a few transfers at once for little more
  // than one: its thread wakes once for all that are ready. Spreading a
  // handful of callers over every engine instead costs each engine a
  // wake-up per transfer, which took about half as much CPU again per call.
  // The fixed order also has a burst like an earlier one land on the same
  // engines and find their connections open.
  const std::lock_guard lock(shared_->pick_mutex);
  if (engines_.empty()) return Err(error_or_oom(HttpError::Kind::other, CURLE_FAILED_INIT, "No transfer engine"));
  const std::shared_ptr<Engine>* best = nullptr;
  for (const auto& engine : engines_) {
    if (engine->load() < transfers_per_engine) {
      best = &engine;
      break;
    }
  }
  if (best == nullptr) {
    best = &engines_.front();
    for (const auto& engine : engines_) {
      if (engine->load() < (*best)->load()) best = &engine;
    }
  }
  return EngineClaim(*best);
}

void Transport::recycle_body(std::string body) noexcept {
  if (shared_->bodies.give_back(std::move(body))) {
    const std::lock_guard lock(shared_->pick_mutex);
    for (auto& engine : engines_) engine->wake();
  }
}

void Transport::CancelHandler::operator()(boost::asio::cancellation_type type) noexcept {
  if (type == boost::asio::cancellation_type::none) return;
  token_->requested.store(true);
  if (const auto engine = token_->engine.lock()) engine->cancel_requested();
}

void Transport::start(TransferRequest request, std::shared_ptr<Completion> completion,
                      std::shared_ptr<CancelToken> cancel, EngineClaim claim) noexcept {
  if (life::exiting()) {
    fail_to_start(completion, exiting_error());
    return;
  }
  TransferList one;
  try {
    one.push_back(std::make_unique<Transfer>());
  } catch (...) {
    fail_to_start(completion, out_of_memory_error());
    return;
  }
  Transfer& t = *one.front();
  t.self = one.begin();
  t.shared = shared_.get();
  t.completion = completion;
  t.cancel = std::move(cancel);
  std::optional<HttpError> error;
  try {
    error = prepare(t, request, *shared_);
  } catch (...) {
    error = out_of_memory_error();
  }
  if (error) {
    fail_to_start(completion, std::move(*error));
    return;
  }
  std::move(claim).hand_over()->submit(one);
}

}  // namespace zephlar::http
