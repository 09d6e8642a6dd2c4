#include "core/http/transport_proxy.hpp"

#include <cstdlib>

namespace zephlar::http::detail {

// The upper-case HTTP_PROXY is honoured for http URLs like the lower-case
// one, which takes precedence. libcurl itself reads only the lower-case
// form; in a CGI environment (REQUEST_METHOD set) the upper-case variable
// may have been filled from a client's "Proxy:" header, so it is ignored
// there.
const char* upper_case_http_proxy() noexcept {
  if (std::getenv("http_proxy") != nullptr) return nullptr;
  if (std::getenv("REQUEST_METHOD") != nullptr) return nullptr;
  const char* value = std::getenv("HTTP_PROXY");
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

}  // namespace zephlar::http::detail
