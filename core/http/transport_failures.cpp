#include "core/http/transport_failures.hpp"

#include <string>

#include "core/process_life.hpp"

namespace zephlar::http::detail {

HttpError::Kind kind_of(CURLcode rc) noexcept {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpError::Kind::timeout;
    // No connection to talk HTTP over: name resolution, TCP, the proxy, or
    // the TLS handshake including the check of the peer's certificate.
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_PROXY:
      return HttpError::Kind::connect;
    default:
      return HttpError::Kind::other;
  }
}

// Short enough to be held without allocating, so it can always be made.
HttpError out_of_memory_error() noexcept {
  return HttpError{HttpError::Kind::other, CURLE_OUT_OF_MEMORY, "Out of memory"};
}

// An error with a message; the out-of-memory error when the message cannot
// be copied.
HttpError error_or_oom(HttpError::Kind kind, int code, std::string_view message) noexcept {
  try {
    return HttpError{kind, code, std::string(message)};
  } catch (...) {
    return out_of_memory_error();
  }
}

// Transfers started once the process has begun to exit, or held by an
// engine then, end with this: nothing may reach OpenSSL any more.
HttpError exiting_error() noexcept {
  return error_or_oom(HttpError::Kind::other, CURLE_ABORTED_BY_CALLBACK, life::exiting_message);
}

HttpError make_error(CURLcode rc, const char* errbuf) noexcept {
  std::string_view message = errbuf != nullptr && errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.remove_suffix(1);
  return error_or_oom(kind_of(rc), static_cast<int>(rc), message);
}

}  // namespace zephlar::http::detail

namespace zephlar::http {

HttpError request_cancelled_error() {
  return HttpError{HttpError::Kind::other, CURLE_ABORTED_BY_CALLBACK, "Request cancelled"};
}

HttpError timed_out_error() {
  return HttpError{HttpError::Kind::timeout, CURLE_OPERATION_TIMEDOUT, "Timeout was reached"};
}

}  // namespace zephlar::http
