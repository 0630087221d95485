#pragma once

namespace kestrova::platform {

// Reads OpenSSL's configuration and sets up its shared state (loading
// libcrypto, which is bound on first use). OpenSSL does this on the first call
// into it, on whichever thread makes it; at exit its clean-up frees only the
// exiting thread's share of that set-up, so a blocking-pool thread, alive at
// exit, must not be the one. Call it on a thread that ends before the process
// does: the server does a moment after it starts serving, so that no client
// waits for it.
void set_up_openssl();

}  // namespace kestrova::platform
