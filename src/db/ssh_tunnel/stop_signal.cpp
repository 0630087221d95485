/*
 * Joins an atomic flag, an eventfd and a mutex-guarded socket number, so that one call reaches the
 * tunnel thread whether it polls, waits between attempts or blocks in a handshake. The flag makes
 * firing a one-time event.
 */
#include "db/ssh_tunnel/stop_signal.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace kestrova::db::ssh_tunnel {

StopSignal::StopSignal() : event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void StopSignal::fire() {
    if (fired_.exchange(true)) return;
    const std::uint64_t one = 1;
    (void)!::write(event_.get(), &one, sizeof one);
    std::lock_guard lock(socket_mutex_);
    if (guarded_socket_ >= 0) ::shutdown(guarded_socket_, SHUT_RDWR);
}

bool StopSignal::wait_for(std::chrono::milliseconds duration) const {
    if (fired()) return true;
    pollfd pfd{event_.get(), POLLIN, 0};
    // The deadline is fixed once, so a poll cut short by a signal resumes with the time left.
    const auto deadline = std::chrono::steady_clock::now() + duration;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0) return fired();
        const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready > 0 || fired()) return true;
    }
}

void StopSignal::guard_socket(int fd) {
    std::lock_guard lock(socket_mutex_);
    guarded_socket_ = fd;
    // fire() sets the flag before it takes this lock, so a socket registered at that moment is
    // shut down by one side or the other.
    if (fired_.load() && fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

// Call before closing the descriptor: its number may be reused, and a later fire() would shut down
// another socket.
void StopSignal::release_socket() {
    std::lock_guard lock(socket_mutex_);
    guarded_socket_ = -1;
}

}  // namespace kestrova::db::ssh_tunnel
