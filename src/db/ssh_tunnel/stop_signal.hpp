#pragma once

#include <atomic>
#include <chrono>
#include <mutex>

#include "platform/fd.hpp"

namespace kestrova::db::ssh_tunnel {

// The stop of one tunnel thread: an eventfd that stays readable once fired, so
// the thread can poll it beside its sockets. While a blocking SSH handshake
// runs, its socket is registered here and firing shuts it down, which ends the
// handshake at once instead of at its time limit.
class StopSignal {
public:
    StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void fire();
    bool fired() const { return fired_.load(); }
    int fd() const { return event_.get(); }

    // Waits for `duration` or the stop; true when stopped.
    bool wait_for(std::chrono::milliseconds duration) const;

    // The socket to shut down when the signal fires while it is registered.
    void guard_socket(int fd);
    void release_socket();

private:
    platform::Fd event_;
    std::atomic<bool> fired_{false};
    std::mutex socket_mutex_;
    int guarded_socket_ = -1;
};

}  // namespace kestrova::db::ssh_tunnel
