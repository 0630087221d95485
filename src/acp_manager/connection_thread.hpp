#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "acp_manager/connection_error.hpp"

namespace kestrova::acp_manager {

// The operating-system thread of one agent connection. It can be joined with
// a time limit; a thread that is not joined in time (or not joined at all) is
// left to finish on its own.
class ConnectionThread {
public:
    // Starts `body` on a thread named `name` (cut to the 15 bytes Linux keeps).
    // Fails with thread_start when the thread cannot be created.
    static std::expected<std::unique_ptr<ConnectionThread>, ConnectionError> start(
        std::string name, std::move_only_function<void()> body);
    ~ConnectionThread();
    ConnectionThread(const ConnectionThread&) = delete;
    ConnectionThread& operator=(const ConnectionThread&) = delete;

    // True when the thread ended within `limit` (it is then joined).
    bool join_for(std::chrono::milliseconds limit);

private:
    ConnectionThread() = default;
    std::thread thread_;
    std::future<void> finished_;
};

// Names the calling thread (cut to 15 bytes).
void name_this_thread(const std::string& name);

}  // namespace kestrova::acp_manager
