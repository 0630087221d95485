#include "platform/fd.hpp"

#include <unistd.h>

namespace kestrova::platform {

void Fd::reset(int fd) {
    // Linux frees the descriptor even when close reports EINTR: never retry.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

}  // namespace kestrova::platform
