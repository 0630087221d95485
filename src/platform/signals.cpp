/*
 * Sets SIGPIPE to ignored for the whole process, a setting that exec would pass on.
 */
#include "platform/signals.hpp"

#include <signal.h>

namespace kestrova::platform {

void ignore_broken_pipe_signal() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace kestrova::platform
