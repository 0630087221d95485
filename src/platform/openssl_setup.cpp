/*
 * Forces OpenSSL's one-time initialisation, configuration included, onto the calling thread.
 */
#include "platform/openssl_setup.hpp"

#include <openssl/crypto.h>

namespace kestrova::platform {

void set_up_openssl() { OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr); }

}  // namespace kestrova::platform
