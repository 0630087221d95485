#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace kestrova::util {

// Single-threaded io_contexts, each run by a thread of its own until stop().
// Work on one of them needs no strand: its handlers never run at the same
// time, and its sockets wake only its own thread.
class IoContextGroup {
public:
    // `count` contexts (at least one); threads are named `<name>-<index>`.
    IoContextGroup(std::size_t count, std::string_view name);
    IoContextGroup(const IoContextGroup&) = delete;
    IoContextGroup& operator=(const IoContextGroup&) = delete;
    // Stops the contexts and joins their threads.
    ~IoContextGroup();

    std::vector<boost::asio::any_io_executor> executors() const;
    // Ends the threads' runs (pending work stays unrun); callable from any thread.
    void stop();
    // Lets each thread end once its context has no work left.
    void finish_when_idle();
    // Waits for the threads to end (after stop() or finish_when_idle()).
    void join();

private:
    struct Member {
        Member();
        boost::asio::io_context context;
        std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
        std::thread thread;
    };
    std::vector<std::unique_ptr<Member>> members_;
};

}  // namespace kestrova::util
