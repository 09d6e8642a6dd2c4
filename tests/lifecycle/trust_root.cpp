// For the life_host build linked with the library's parts: trusts the fake
// service's root, which the shared library (compiled-in roots only) never
// does.
#include "core/http/test_roots.hpp"

extern "C" void life_host_trust_root(const char* pem) { zephlar::http::testing::add_trusted_root_for_tests(pem); }
