// One transfer: its easy handle and everything the handle points at, the
// callbacks through which libcurl hands it the answer, and the set-up of
// each of its hops (the first request and one per redirect followed). It is
// built on the caller's thread and then belongs to one engine's thread. The
// lists that hold transfers move them by splicing, which never allocates, so
// a transfer is never lost for want of memory once it has been handed over.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/http/http_error.hpp"
#include "core/http/transport.hpp"
#include "core/http/transport_handles.hpp"
#include "core/http/transport_sockets.hpp"

namespace zephlar::http {

struct Transport::CancelToken {
  std::weak_ptr<Engine> engine;  // the one the transfer is handed to
  std::atomic<bool> requested{false};
};

namespace detail {

struct Transfer;
using TransferList = std::list<std::unique_ptr<Transfer>>;

// What one hop's try at sending its request learns and decides; a new hop,
// or a new try of the same hop, starts from a fresh value.
struct Hop {
  // Why the transfer's own callbacks stopped it.
  enum class Abort : unsigned char { none, replay, stale_connection, body_too_large, out_of_memory };

  // The header block being received.
  int block_status = 0;
  bool block_has_location = false;  // with a value
  // The hop's answer is a redirect to follow, with the code
  // `redirect_status`; its body is read and dropped.
  bool following = false;
  int redirect_status = 0;
  std::size_t dropped_body_bytes = 0;
  // Requests started (see on_prereq) and sockets opened by this try.
  unsigned requests_started = 0;
  unsigned sockets_opened = 0;
  // The try may not take a connection from the pool: the one it took was
  // found dead before the request went out.
  bool fresh_connection = false;
  Abort abort = Abort::none;
  char errbuf[CURL_ERROR_SIZE] = {};
};

struct Transfer {
  using Abort = Hop::Abort;

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  // The handle goes back to the pool before the strings and lists it points
  // at are gone; once the process exits it is left as it is.
  ~Transfer();

  TransferList::iterator self;          // its place in whichever list holds it
  Transport::Shared* shared = nullptr;  // its transport's, which outlives the transfer
  // The sockets of the connections of the engine running it; set as it
  // reaches that engine's thread.
  ConnectionSockets* sockets = nullptr;
  EasyHandle easy;
  HeaderList headers;
  std::string url;   // of the hop under way
  std::string body;  // of the request, kept for redirects that send it again
  std::string content_type;
  bool sends_body = false;  // by the hop under way; a GET sends neither body nor type
  // The time-out counts from here, across all its hops.
  std::chrono::steady_clock::time_point started;
  unsigned redirects_followed = 0;
  Hop hop;

  // Holds the result being built, and the caller's handler.
  std::shared_ptr<Transport::Completion> completion;
  std::shared_ptr<Transport::CancelToken> cancel;

  TransferResult& result() noexcept { return completion->result; }

  std::size_t body_bound() const noexcept;

  void set_cancelled() noexcept;
  // Records how the transfer library ended the transfer.
  void set_outcome(CURLcode rc) noexcept;

  // Hands the transfer to the engine whose connections are `engine_sockets`,
  // on that engine's thread. False when the handle cannot be set up for it.
  bool run_on(ConnectionSockets& engine_sockets) noexcept;

  // libcurl's callbacks; `self` is the transfer.
  static int on_prereq(void* self, char* peer_ip, char* local_ip, int peer_port, int local_port) noexcept;
  static curl_socket_t on_open_socket(void* self, curlsocktype, curl_sockaddr* address) noexcept;
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) noexcept;
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) noexcept;

 private:
  std::size_t stop_body(Abort why) noexcept;
  bool header_line(std::string_view line) noexcept;
  bool final_header_block_ended() noexcept;
};

// Sets the easy handle up for `request`; on failure the error that ends the
// transfer at once. May throw std::bad_alloc.
std::optional<HttpError> prepare(Transfer& t, TransferRequest& request, Transport::Shared& shared);

// The hop of a transfer whose answer was a redirect to follow has ended;
// sets the handle up for the next one, or tells why there is none.
std::optional<HttpError> follow_redirect(Transfer& t) noexcept;

// The hop's try found its pooled connection dead before its request went
// out; sets the handle up to try the same hop again on a new connection.
std::optional<HttpError> retry_on_fresh_connection(Transfer& t) noexcept;

}  // namespace detail
}  // namespace zephlar::http
