// Linked into every test program. The server sets OpenSSL up on its main
// thread once it serves (platform/openssl_setup.hpp); the tests use OpenSSL
// without that start, on blocking-pool threads too, so each program sets it up
// while it loads, on its main thread.
#include "platform/openssl_setup.hpp"

namespace {

[[maybe_unused]] const bool openssl_set_up = (kestrova::platform::set_up_openssl(), true);

}  // namespace
