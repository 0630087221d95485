/*
 * Starts a named thread and adds the timed join that std::thread lacks: the thread fulfils a
 * promise as its last step, and join_for waits on the matching future before it joins.
 */
#include "acp_manager/connection_thread.hpp"

#include <pthread.h>

#include <system_error>

namespace kestrova::acp_manager {

// On Linux a longer name is refused, not shortened, so without the cut the thread would keep its
// old name.
void name_this_thread(const std::string& name) { ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str()); }

std::expected<std::unique_ptr<ConnectionThread>, ConnectionError> ConnectionThread::start(
    std::string name, std::move_only_function<void()> body) {
    std::unique_ptr<ConnectionThread> thread(new ConnectionThread());
    std::promise<void> finished;
    thread->finished_ = finished.get_future();
    try {
        thread->thread_ = std::thread(
            [name = std::move(name), body = std::move(body), finished = std::move(finished)]() mutable {
            name_this_thread(name);
            body();
            body = nullptr;  // what the body owned goes before the end is reported
            finished.set_value();
        });
    } catch (const std::system_error& e) {
        return std::unexpected(ConnectionError{ConnectionError::Kind::thread_start, e.what()});
    }
    return thread;
}

ConnectionThread::~ConnectionThread() {
    // Destroying a std::thread that is still joinable would end the whole program.
    if (thread_.joinable()) thread_.detach();
}

bool ConnectionThread::join_for(std::chrono::milliseconds limit) {
    if (!thread_.joinable()) return true;
    // A timeout leaves the thread joinable, so the caller can wait again.
    if (finished_.wait_for(limit) != std::future_status::ready) return false;
    thread_.join();
    return true;
}

}  // namespace kestrova::acp_manager
