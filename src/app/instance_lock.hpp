#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/app_error.hpp"
#include "platform/fd.hpp"

namespace kestrova::app {

// One server per configuration folder: two would overwrite each other's
// settings. The lock is an flock on "server.lock" in the folder, held by an
// open descriptor for the life of the process (released by the kernel however
// the process ends, never inherited by children). The file also carries the
// holder's address, so that a second start can say where the first one runs.
class InstanceLock {
public:
    // Takes the folder's lock, making the folder when it is missing. When
    // another process holds it, waits up to `wait_for_address` for that
    // process to record its address (it may still be starting), then fails
    // with already_running or still_starting, whose message is the one to stop with.
    static std::expected<InstanceLock, AppError> acquire(
        const std::filesystem::path& config_dir, std::chrono::milliseconds wait_for_address = std::chrono::seconds(10));

    // Records where this server listens ("http://host:port"). False when the
    // file could not be written; the lock holds either way.
    bool record_address(std::string_view address);

private:
    explicit InstanceLock(platform::Fd fd) : fd_(std::move(fd)) {}
    platform::Fd fd_;
};

}  // namespace kestrova::app
