/*
 * Speaks just enough HTTP over blocking loopback sockets to play a client or a service.
 * `read_some_into` does the reading for both sides and appends to a string, so bytes past the part
 * wanted stay there for the next step. `ScriptedService` accepts on one thread and runs its
 * callback on another for each connection, and `KeepAliveService` supplies a callback that answers
 * requests in a loop. Descriptors being served are listed under a mutex, so the destructor can
 * wake their threads before it joins them.
 */
#include "support/raw_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "support/loopback_port.hpp"
#include "util/ascii_text.hpp"

namespace kestrova::test {

namespace {

// 0 at the end of the stream, -1 on an error (the time limit included).
ssize_t read_some_into(int fd, std::string& out) {
    char chunk[64 * 1024];
    const auto n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) out.append(chunk, static_cast<std::size_t>(n));
    return n;
}

// Binding to port 0 lets the system choose a free port; `getsockname` then reads back the one
// chosen.
platform::Fd loopback_listener(std::uint16_t& port) {
    platform::Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto address = loopback_address(0);
    socklen_t length = sizeof address;
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        ::listen(listener.get(), 64) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on a loopback port");
    port = ntohs(address.sin_port);
    return listener;
}

}  // namespace

std::size_t content_length_of(std::string_view head) {
    // Starting with the line break ties the name to the start of a header line, so a longer name
    // that ends the same way does not match.
    static constexpr std::string_view name = "\r\ncontent-length:";
    for (std::size_t at = 0; at + name.size() <= head.size(); ++at) {
        if (!util::ascii_iequals(head.substr(at, name.size()), name)) continue;
        // The search for the line's end starts at `at + 2` to pass the leading break. For
        // "\r\nContent-Length: 12\r\n" at 0 it finds 20, and 20 - 0 - 17 leaves " 12", whose space
        // `stoul` skips.
        return std::stoul(std::string(head.substr(at + name.size(), head.find('\r', at + 2) - at - name.size())));
    }
    return 0;
}

// The size is in hex: 26 bytes begin with "1a\r\n". Empty `bytes` give "0\r\n\r\n", which ends a
// chunked body.
std::string chunk(std::string_view bytes) {
    char size[24];
    std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    return size + std::string(bytes) + "\r\n";
}

std::string read_request_head(int fd, std::string& rest) {
    std::size_t end;
    // `rest` is searched before any read, so a head left over from an earlier call is returned
    // without waiting.
    while ((end = rest.find("\r\n\r\n")) == std::string::npos)
        if (read_some_into(fd, rest) <= 0) return {};
    std::string head = rest.substr(0, end + 4);
    rest.erase(0, head.size());
    return head;
}

RawConnection::RawConnection(std::uint16_t port, int receive_buffer)
    : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // Set before connecting, because TCP settles its window scaling during the handshake.
    if (receive_buffer > 0) ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    const timeval patience{30, 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    const auto address = loopback_address(port);
    if (::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
}

bool RawConnection::send(std::string_view bytes) { return platform::write_all(fd_.get(), bytes); }

bool RawConnection::read_until(std::string_view text, std::size_t from) {
    // Nothing is removed from `received_`, and each pass searches again from `from`, so a text
    // split across two reads is still found.
    while (received_.find(text, from) == std::string::npos)
        if (read_some_into(fd_.get(), received_) <= 0) return false;
    return true;
}

bool RawConnection::read_until_closed() {
    for (;;) {
        const auto n = read_some_into(fd_.get(), received_);
        // Only an orderly close gives 0; a reset or the time limit gives -1 and so false.
        if (n <= 0) return n == 0;
    }
}

ScriptedService::ScriptedService(std::function<void(int fd)> serve) : serve_(std::move(serve)) {
    listener_ = loopback_listener(port_);
    acceptor_ = std::thread([this] {
        for (;;) {
            const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            std::lock_guard lock(mutex_);
            // A connection accepted while the destructor runs is closed here, since the destructor
            // has already gone through `open_`.
            if (stopping_) {
                ::close(fd);
                return;
            }
            ++connections_;
            open_.push_back(fd);
            threads_.emplace_back([this, fd] {
                serve_(fd);
                // Removing and closing under one lock keeps the destructor from shutting down a
                // number the system has since given to another descriptor.
                std::lock_guard done(mutex_);
                std::erase(open_, fd);
                ::close(fd);
            });
        }
    });
}

ScriptedService::~ScriptedService() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Shutting down wakes a `serve_` blocked in a read, but the descriptor is left for its own
        // thread to close. `serve_` has to return once its reads end, or the join below waits
        // forever.
        for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    ::shutdown(listener_.get(), SHUT_RDWR);
    // Joined first: after this no thread is added to `threads_`, so the loop can go through it
    // without the lock.
    acceptor_.join();
    for (auto& thread : threads_) thread.join();
}

int ScriptedService::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

// `service_` is initialised last, so the members `serve` uses exist before the first connection
// arrives.
KeepAliveService::KeepAliveService(Manner manner) : manner_(manner), service_([this](int fd) { serve(fd); }) {}

bool KeepAliveService::wait_closed_by_clients(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return closed_by_clients_ >= count; });
}

void KeepAliveService::count_close_by_client() {
    std::lock_guard lock(mutex_);
    ++closed_by_clients_;
    changed_.notify_all();
}

void KeepAliveService::serve(int fd) {
    std::string pending;
    for (int index = 0;; ++index) {
        std::size_t head_end;
        while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
            const auto n = read_some_into(fd, pending);
            // Counts only a close between requests; an end in the middle of a head leaves bytes in
            // `pending`.
            if (n == 0 && pending.empty()) count_close_by_client();
            if (n <= 0) return;
        }
        const std::string head = pending.substr(0, head_end + 4);
        pending.erase(0, head.size());
        const auto length = content_length_of(head);
        while (pending.size() < length)
            if (read_some_into(fd, pending) <= 0) return;
        // What remains is the start of a request sent without waiting for the answer, and the next
        // round begins with it.
        pending.erase(0, length);
        if (manner_ == Manner::drop_second && index == 1) return;
        // A POST with a 5-byte body is answered "POST 5", with a Content-Length of 6.
        const auto answer = head.substr(0, head.find(' ')) + " " + std::to_string(length);
        if (!platform::write_all(
                fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(answer.size()) + "\r\n\r\n" + answer))
            return;
        if (manner_ == Manner::close_after_answer) {
            ::shutdown(fd, SHUT_WR);
            // The client's close, unless a request it sent before it saw ours comes first.
            std::string late;
            if (read_some_into(fd, late) == 0) count_close_by_client();
            return;
        }
    }
}

}  // namespace kestrova::test
