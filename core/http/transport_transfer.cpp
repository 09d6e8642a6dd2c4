#include "core/http/transport_transfer.hpp"

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "core/http/transport_failures.hpp"
#include "core/http/transport_proxy.hpp"
#include "core/http/transport_shared.hpp"
#include "core/process_life.hpp"

namespace zephlar::http::detail {
namespace {

bool istarts_with(std::string_view s, std::string_view prefix) noexcept {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char a = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
    if (a != prefix[i]) return false;
  }
  return true;
}

// Redirects followed by one transfer, beyond which it fails.
constexpr unsigned max_redirects = 10;

bool has_value(std::string_view rest) noexcept { return rest.find_first_not_of(" \t\r\n") != std::string_view::npos; }

// The codes HTTP defines as redirects to another URL. 300 (a choice for
// the user), 304 (a cache's answer), 305 and 306 (no longer used) and
// codes HTTP does not define are answers, whatever Location they carry.
bool is_followed_redirect(int status) noexcept {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

Transfer::~Transfer() {
  if (life::exiting()) static_cast<void>(easy.release());
  if (shared != nullptr) shared->easy_handles.give_back(std::move(easy));
}

std::size_t Transfer::body_bound() const noexcept {
  return shared != nullptr ? shared->max_body_bytes : max_body_bytes;
}

bool Transfer::run_on(ConnectionSockets& engine_sockets) noexcept {
  sockets = &engine_sockets;
  // Set on every connection the handle opens from here on: the connection
  // keeps it, and may outlive the transfer in the engine's pool.
  return curl_easy_setopt(easy.get(), CURLOPT_CLOSESOCKETFUNCTION, &ConnectionSockets::on_close_socket) == CURLE_OK &&
         curl_easy_setopt(easy.get(), CURLOPT_CLOSESOCKETDATA, static_cast<void*>(sockets)) == CURLE_OK;
}

void Transfer::set_cancelled() noexcept {
  auto& r = result();
  r.cancelled = true;
  if (!r.error) r.error = error_or_oom(HttpError::Kind::other, CURLE_ABORTED_BY_CALLBACK, "Transfer cancelled");
}

// Records how the transfer library ended the transfer.
void Transfer::set_outcome(CURLcode rc) noexcept {
  auto& r = result();
  switch (hop.abort) {
    case Abort::replay:
      r.error = error_or_oom(HttpError::Kind::other, CURLE_SEND_ERROR,
                             "Connection closed after the request was sent; it is not sent again");
      return;
    case Abort::body_too_large:
      r.error = error_or_oom(HttpError::Kind::other, CURLE_FILESIZE_EXCEEDED, "Answer body too large");
      return;
    case Abort::out_of_memory:
      r.error = out_of_memory_error();
      return;
    case Abort::stale_connection:  // tried again by the engine, never an outcome
    case Abort::none:
      break;
  }
  if (rc == CURLE_OK) {
    // The transfer library also ends a transfer well when the connection
    // closes right after a status line or in the middle of the headers;
    // only a header block that ended (its empty line arrived) is an
    // answer. Anything less is a broken connection.
    if (!r.answered) {
      r.error = error_or_oom(HttpError::Kind::other, CURLE_RECV_ERROR,
                             "Connection closed before the answer's headers were complete");
    }
    return;
  }
  r.error = make_error(rc, hop.errbuf);
  // A proxy that answers the tunnel's CONNECT with an error: no
  // connection to the server was made.
  long tunnel = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_HTTP_CONNECTCODE, &tunnel);
  if (r.error->kind == HttpError::Kind::other && tunnel != 0 && (tunnel < 200 || tunnel > 299)) {
    r.error->kind = HttpError::Kind::connect;
  }
}

// Called as each request is about to go out on its connection, before any
// byte of it is written. Each hop (the first request, and one per redirect
// followed) sends its request once. A second one is the transfer library
// sending it again on a fresh connection because a kept-alive one died
// before an answer came; the server may well have acted on the first copy
// (executed a swap, say), so the transfer fails instead and the request loop
// decides whether to try again.
//
// A connection taken from the pool on which the server has spoken while it
// sat idle is dead, even where the transfer library's own look at it found
// it alive (a TLS close_notify waiting to be read passes for data): the try
// stops before writing anything and the engine tries the hop again on a new
// connection (see retry_on_fresh_connection). Nothing has been sent, so that
// is still the hop's one request. A connection opened by this try is not
// looked at: a TLS 1.3 server sends its session tickets on a new one
// unasked.
int Transfer::on_prereq(void* self, char* peer_ip, char* local_ip, int peer_port, int local_port) noexcept {
  auto& t = *static_cast<Transfer*>(self);
  if (t.hop.requests_started > 0) {
    t.hop.abort = Abort::replay;
    return CURL_PREREQFUNC_ABORT;
  }
  if (t.sockets != nullptr) {
    if (t.hop.sockets_opened > 0) {
      t.sockets->name_new();
    } else if (t.sockets->peer_has_spoken(local_ip, local_port, peer_ip, peer_port)) {
      t.hop.abort = Abort::stale_connection;
      return CURL_PREREQFUNC_ABORT;
    }
  }
  ++t.hop.requests_started;
  return CURL_PREREQFUNC_OK;
}

// Opens the socket of each new connection. One opened after the hop's
// request went out can only be for sending that request again; it is
// refused before any connection or handshake is made, with the same
// outcome as above.
curl_socket_t Transfer::on_open_socket(void* self, curlsocktype, curl_sockaddr* address) noexcept {
  auto& t = *static_cast<Transfer*>(self);
  if (t.hop.requests_started > 0) {
    t.hop.abort = Abort::replay;
    return CURL_SOCKET_BAD;
  }
  // Not inherited by programs the host starts.
  const curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd != CURL_SOCKET_BAD) {
    ++t.hop.sockets_opened;
    if (t.sockets != nullptr) t.sockets->opened(fd);
  }
  return fd;
}

std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t count, void* self) noexcept {
  auto& t = *static_cast<Transfer*>(self);
  return t.header_line(std::string_view(data, size * count)) ? size * count : 0;
}

std::size_t Transfer::on_body(char* data, std::size_t size, std::size_t count, void* self) noexcept {
  auto& t = *static_cast<Transfer*>(self);
  const std::size_t n = size * count;
  if (t.hop.following) {
    // The body of a redirect: read to keep the connection, then dropped,
    // under the same bound as an answer's.
    if (n > t.body_bound() - t.hop.dropped_body_bytes) return t.stop_body(Abort::body_too_large);
    t.hop.dropped_body_bytes += n;
    return n;
  }
  std::string& body = t.result().body;
  if (n > t.body_bound() - body.size()) return t.stop_body(Abort::body_too_large);
  try {
    body.append(data, n);
  } catch (...) {
    return t.stop_body(Abort::out_of_memory);
  }
  return n;
}

// Ends the transfer from the body callback, handing back what was read.
std::size_t Transfer::stop_body(Abort why) noexcept {
  hop.abort = why;
  std::string().swap(result().body);
  return CURL_WRITEFUNC_ERROR;
}

// 1xx answers come with header blocks of their own, before the hop's
// answer; the hop's block ends either in a redirect to follow or in the
// answer of the transfer. False stops the transfer.
bool Transfer::header_line(std::string_view line) noexcept {
  if (line.starts_with("HTTP/")) {
    hop.block_status = 0;
    hop.block_has_location = false;
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      int code = 0;
      std::size_t i = space + 1;
      for (int digits = 0; digits < 3 && i < line.size() && line[i] >= '0' && line[i] <= '9'; ++digits, ++i) {
        code = code * 10 + (line[i] - '0');
      }
      hop.block_status = code;
    }
  } else if (line == "\r\n" || line == "\n") {
    if (hop.block_status < 200) return true;
    if (is_followed_redirect(hop.block_status) && hop.block_has_location) {
      // Without a Location (or with an empty one) the redirect is the
      // answer.
      hop.following = true;
      hop.redirect_status = hop.block_status;
      return true;
    }
    return final_header_block_ended();
  } else if (istarts_with(line, "location:") && has_value(line.substr(9))) {
    hop.block_has_location = true;
  }
  return true;
}

bool Transfer::final_header_block_ended() noexcept {
  auto& r = result();
  r.answered = true;
  r.status = static_cast<std::uint16_t>(hop.block_status);
  curl_off_t length = -1;
  if (curl_easy_getinfo(easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length <= 0) {
    return true;
  }
  if (static_cast<std::uint64_t>(length) > body_bound()) {
    hop.abort = Abort::body_too_large;
    return false;
  }
  // Room for the whole body when its length is announced, instead of a
  // chain of regrowths and copies for large answers. Only a saving: when
  // memory is short the body grows as it comes.
  const auto size = static_cast<std::size_t>(length);
  try {
    if (r.body.empty() && shared != nullptr) {
      r.body = shared->bodies.take(size);
    } else {
      r.body.reserve(size);
    }
  } catch (...) {
  }
  return true;
}

namespace {

// Hands a connection being set up the one shared store of trusted roots,
// in place of the empty one the transfer library made for it. Servers and
// HTTPS proxies are both checked against it.
CURLcode use_shared_roots(CURL*, void* ssl_ctx, void* shared) noexcept {
  X509_STORE* store = static_cast<Transport::Shared*>(shared)->root_store();
  if (store == nullptr) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
  return CURLE_OK;
}

// The scheme of `url`, which must be absolute: libcurl would guess a scheme
// for a URL without one. On failure the error that ends the transfer.
std::optional<HttpError> scheme_of(const std::string& url, std::string& scheme) {
  UrlHandle parsed(curl_url());
  if (!parsed) return out_of_memory_error();
  if (const CURLUcode uc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME)) {
    return error_or_oom(HttpError::Kind::other, CURLE_URL_MALFORMAT, curl_url_strerror(uc));
  }
  char* scheme_raw = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme_raw, 0) == CURLUE_OUT_OF_MEMORY) {
    return out_of_memory_error();
  }
  const CurlString owned(scheme_raw);
  scheme = owned ? owned.get() : "";
  return std::nullopt;
}

// Sets the easy handle up for the hop to `t.url`: what changes from one
// redirect to the next. A hop that sends the body sends it with its content
// type; any other is a GET with neither. The proxy is the one for the hop's
// own scheme, and the hop gets what is left of the transfer's time. May
// throw std::bad_alloc.
std::optional<HttpError> set_up_hop(Transfer& t) {
  std::string scheme;
  if (auto error = scheme_of(t.url, scheme)) return error;

  HeaderList lines;
  const auto add_line = [&lines](const char* line) {
    curl_slist* grown = curl_slist_append(lines.get(), line);
    if (grown == nullptr) return false;
    (void)lines.release();
    lines.reset(grown);
    return true;
  };
  for (const char* line : {"Expect:", "Accept:"}) {
    if (!add_line(line)) return out_of_memory_error();
  }
  if (t.sends_body) {
    // An empty content type suppresses the form type libcurl would send.
    const std::string line = "Content-Type: " + t.content_type;
    if (!add_line(t.content_type.empty() ? "Content-Type:" : line.c_str())) return out_of_memory_error();
  }

  CURL* const h = t.easy.get();
  CURLcode rc = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, option, value);
  };
  set(CURLOPT_URL, t.url.c_str());
  set(CURLOPT_HTTPHEADER, lines.get());
  if (rc != CURLE_OK) return make_error(rc, nullptr);
  // The handle points at the new lines now; the old ones can go.
  t.headers = std::move(lines);
  if (t.sends_body) {
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body.size()));
    set(CURLOPT_POSTFIELDS, t.body.data());
  } else {
    set(CURLOPT_HTTPGET, 1L);
  }
  // None set: libcurl picks the proxy of the hop's scheme from the
  // environment, or none when NO_PROXY names the host.
  set(CURLOPT_PROXY, scheme == "http" ? upper_case_http_proxy() : static_cast<const char*>(nullptr));
  set(CURLOPT_FRESH_CONNECT, t.hop.fresh_connection ? 1L : 0L);
  const auto elapsed =
      std::chrono::floor<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t.started).count();
  set(CURLOPT_TIMEOUT_MS,
      std::max(t.shared->timeout_ms - static_cast<long>(std::min<long long>(elapsed, LONG_MAX)), 1L));
  if (rc != CURLE_OK) return make_error(rc, nullptr);
  return std::nullopt;
}

}  // namespace

// Sets the easy handle up for `request`; on failure the error that ends the
// transfer at once. May throw std::bad_alloc.
std::optional<HttpError> prepare(Transfer& t, TransferRequest& request, Transport::Shared& shared) {
  t.started = std::chrono::steady_clock::now();
  t.url = std::move(request.url);
  // The URL goes to libcurl as a C string: a NUL inside would cut it short
  // and send a request the caller did not ask for.
  if (t.url.find('\0') != std::string::npos) {
    return error_or_oom(HttpError::Kind::other, CURLE_URL_MALFORMAT, curl_url_strerror(CURLUE_MALFORMED_INPUT));
  }
  if (request.body) {
    if (request.body->content_type.find('\0') != std::string::npos) {
      return error_or_oom(HttpError::Kind::other, CURLE_BAD_FUNCTION_ARGUMENT, "Content type holds a NUL byte");
    }
    t.sends_body = true;
    t.content_type = std::move(request.body->content_type);
    t.body = std::move(request.body->bytes);
  }

  t.easy = shared.easy_handles.take();
  if (!t.easy) return error_or_oom(HttpError::Kind::other, CURLE_FAILED_INIT, "Failed to initialise a transfer");
  CURL* h = t.easy.get();

  CURLcode rc = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, option, value);
  };
  set(CURLOPT_PRIVATE, static_cast<void*>(&t));
  set(CURLOPT_ERRORBUFFER, t.hop.errbuf);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Every hop, redirects included, is http or https. Redirects are followed
  // by the engine, one hop at a time (see follow_redirect), not by libcurl,
  // which would follow any 3xx with a Location and send every hop with the
  // first one's headers and proxy.
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_OPENSOCKETFUNCTION, &Transfer::on_open_socket);
  set(CURLOPT_OPENSOCKETDATA, static_cast<void*>(&t));
  set(CURLOPT_PREREQFUNCTION, &Transfer::on_prereq);
  set(CURLOPT_PREREQDATA, static_cast<void*>(&t));
  set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
  set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
  // The receive buffer stays at the transfer library's default of 16 KiB.
  // The library allocates it as each transfer starts and frees it as the
  // transfer ends, on the engine's thread, reused handle or not. A buffer of
  // 128 KiB lies at the C library's threshold for mapped blocks, and a few
  // of them freed together leave so much free memory at the top of the
  // engine thread's heap that each free hands pages back to the system and
  // each next transfer faults them in again, every hand-back interrupting
  // all the threads of the process to flush their address translations:
  // with many callers that cost several times the reads it saved on large
  // answers, and a 64 KiB buffer still paid part of it.
  // TLS 1.2 or 1.3, checked against the shared store of trusted roots only:
  // no system file or directory, for the server and for an HTTPS proxy.
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_SSL_CTX_FUNCTION, &use_shared_roots);
  set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(&shared));
  if (rc != CURLE_OK) return make_error(rc, nullptr);
  return set_up_hop(t);
}

// The hop of a transfer whose answer was a redirect to follow has ended;
// sets the handle up for the next one, or tells why there is none. At most
// max_redirects are followed. 303 asks for a GET; a POST answered 301 or 302
// goes on as a GET too, as HTTP clients have long done. 307 and 308 send the
// same request, body and all, again.
std::optional<HttpError> follow_redirect(Transfer& t) noexcept {
  if (t.redirects_followed >= max_redirects) {
    return error_or_oom(HttpError::Kind::other, CURLE_TOO_MANY_REDIRECTS, "Maximum (10) redirects followed");
  }
  // The Location as libcurl resolved it against the hop's URL, once the
  // hop has ended: the URL it would have followed.
  char* target = nullptr;
  if (curl_easy_getinfo(t.easy.get(), CURLINFO_REDIRECT_URL, &target) != CURLE_OK || target == nullptr) {
    return error_or_oom(HttpError::Kind::other, CURLE_URL_MALFORMAT, "Redirect to a location that cannot be read");
  }
  try {
    t.url = target;
  } catch (...) {
    return out_of_memory_error();
  }
  ++t.redirects_followed;
  const int status = t.hop.redirect_status;
  if (status == 301 || status == 302 || status == 303) t.sends_body = false;
  t.hop = Hop{};
  try {
    return set_up_hop(t);
  } catch (...) {
    return out_of_memory_error();
  }
}

std::optional<HttpError> retry_on_fresh_connection(Transfer& t) noexcept {
  t.hop = Hop{};
  t.hop.fresh_connection = true;
  try {
    return set_up_hop(t);
  } catch (...) {
    return out_of_memory_error();
  }
}

}  // namespace zephlar::http::detail
