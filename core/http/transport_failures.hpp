// The errors a transfer ends with: libcurl's outcomes sorted into the
// failure classes callers act on, and the few the transport makes itself.
// Each is made without throwing; when its message cannot be copied it is
// the out-of-memory error instead.
#pragma once

#include <curl/curl.h>

#include <string_view>

#include "core/http/http_error.hpp"

namespace zephlar::http::detail {

HttpError::Kind kind_of(CURLcode rc) noexcept;
// Short enough to be held without allocating, so it can always be made.
HttpError out_of_memory_error() noexcept;
HttpError error_or_oom(HttpError::Kind kind, int code, std::string_view message) noexcept;
// Transfers started once the process has begun to exit, or held by an
// engine then, end with this: nothing may reach OpenSSL any more.
HttpError exiting_error() noexcept;
// libcurl's outcome `rc`, with the text of its error buffer when it wrote
// one.
HttpError make_error(CURLcode rc, const char* errbuf) noexcept;

}  // namespace zephlar::http::detail
