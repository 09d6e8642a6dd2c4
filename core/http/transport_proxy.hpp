// Which proxy a hop goes through, beyond what libcurl picks itself.
#pragma once

namespace zephlar::http::detail {

// The proxy named by HTTP_PROXY for an http hop, or null to leave the choice
// to libcurl.
const char* upper_case_http_proxy() noexcept;

}  // namespace zephlar::http::detail
