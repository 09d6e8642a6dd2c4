// Owning handles for the libcurl objects of the transport.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace zephlar::http::detail {

// Lets unique_ptr free an easy handle with curl_easy_cleanup; unique_ptr skips the deleter for
// null, so a failed curl_easy_init needs no check.
struct EasyDeleter {
  void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
// Multi clean-up closes pooled connections, which is why the engine declares its sockets before
// this handle.
struct MultiDeleter {
  void operator()(CURLM* h) const noexcept { curl_multi_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};
// Strings libcurl allocates go back through curl_free, not free or delete.
struct CurlStringDeleter {
  void operator()(char* s) const noexcept { curl_free(s); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

}  // namespace zephlar::http::detail
