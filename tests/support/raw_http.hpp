#pragma once

// HTTP over plain sockets, for tests that need what a real client or service
// does byte by byte: a connection that writes requests in parts and never
// closes its sending side, and a service that keeps, closes or drops its
// connections on purpose.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/fd.hpp"

namespace kestrova::test {

// A blocking TCP connection to a loopback port. Reads give up after 30 s,
// which only a hang reaches.
class RawConnection {
public:
    // `receive_buffer` (bytes), when given, keeps the kernel from taking much
    // for a reader that reads nothing.
    explicit RawConnection(std::uint16_t port, int receive_buffer = 0);
    bool send(std::string_view bytes);
    // Reads until `text` has come after `from`; false when the connection ended first.
    bool read_until(std::string_view text, std::size_t from = 0);
    // Reads until the peer closes; false when it did not.
    bool read_until_closed();
    const std::string& received() const { return received_; }

private:
    bool read_more();
    platform::Fd fd_;
    std::string received_;
};

// A service on a loopback port that hands each connection to `serve`, on a
// thread of its own, and closes it once `serve` returns: a target that
// answers and reads in an order of the test's choosing.
class ScriptedService {
public:
    explicit ScriptedService(std::function<void(int fd)> serve);
    ~ScriptedService();
    ScriptedService(const ScriptedService&) = delete;
    ScriptedService& operator=(const ScriptedService&) = delete;

    std::uint16_t port() const { return port_; }
    int connections() const;

private:
    std::function<void(int fd)> serve_;
    platform::Fd listener_;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::vector<int> open_;  // connections being served, shut at the end
    int connections_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

// An HTTP/1.1 service on a loopback port, a thread per connection. It reads
// each request with its body (of known length) and answers 200 with
// "<method> <body bytes>", in the way chosen for its connections.
class KeepAliveService {
public:
    enum class Manner {
        keep,                // answers every request and keeps the connection
        close_after_answer,  // answers the first request, then closes its side, as with an idle connection
        drop_second,         // answers the first request; reads the second one whole and closes, answering nothing
    };
    explicit KeepAliveService(Manner manner = Manner::keep);
    KeepAliveService(const KeepAliveService&) = delete;
    KeepAliveService& operator=(const KeepAliveService&) = delete;

    std::uint16_t port() const { return service_.port(); }
    int connections() const { return service_.connections(); }
    // Waits until clients have closed `count` of its connections in all;
    // false when they have not after 30 s.
    bool wait_closed_by_clients(int count);

private:
    void serve(int fd);
    void count_close_by_client();

    Manner manner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int closed_by_clients_ = 0;
    ScriptedService service_;  // last: its threads end before the rest goes
};

// Reads a request's head from `fd`: the head, and in `rest` what came after
// it; an empty head when the connection ended first.
std::string read_request_head(int fd, std::string& rest);
// The Content-Length of a head, 0 without one.
std::size_t content_length_of(std::string_view head);
// `bytes` framed as one chunk of a chunked body.
std::string chunk(std::string_view bytes);

}  // namespace kestrova::test
