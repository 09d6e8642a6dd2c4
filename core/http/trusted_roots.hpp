// The root certificates every HttpClient trusts: the public roots compiled
// into the library, plus any that the C++ tests add for their own servers.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zephlar::http {

// A set of trusted roots, fixed once made. One value is shared by every
// client created while it is the current set, so sets are told apart by
// their address, never by comparing or copying their certificates.
struct TrustedRoots {
  std::vector<std::string> test_roots;  // PEM, beyond the compiled-in ones; empty outside tests
};

// The public roots compiled in at build time, as a PEM bundle.
std::string_view compiled_in_roots() noexcept;

// The set a client being created now trusts. May throw std::bad_alloc.
std::shared_ptr<const TrustedRoots> trusted_roots();

}  // namespace zephlar::http
