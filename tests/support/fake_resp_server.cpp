/*
 * Reads commands in the Redis wire form from blocking sockets and sends back fixed replies. One
 * thread accepts connections and starts a further thread for each, which parses a command, records
 * it and answers, over and over. The commands, sockets and threads are shared under one mutex.
 * Stopping follows a strict order: the accept thread is ended first, so that the lists of sockets
 * and threads can no longer grow while they are being emptied.
 */
#include "support/fake_resp_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace kestrova::test {

struct FakeRespServer::State {
    // Filled before the first thread starts and not changed afterwards, so serve() reads it
    // without the mutex.
    std::map<std::string, std::string> replies;
    int listener = -1;
    std::uint16_t port = 0;
    std::thread acceptor;
    std::atomic<bool> stopping = false;
    mutable std::mutex mutex;
    std::vector<std::string> commands;  // guarded by mutex
    std::vector<int> clients;           // guarded by mutex
    std::vector<std::thread> threads;   // guarded by mutex

    // Reads bytes until `buffer` holds a line ending in CRLF; the line without it.
    static std::optional<std::string> read_line(int fd, std::string& buffer) {
        for (;;) {
            if (auto end = buffer.find("\r\n"); end != std::string::npos) {
                std::string line = buffer.substr(0, end);
                // Bytes after the CRLF stay in `buffer` for the next call, since one read can
                // bring several lines or part of an argument.
                buffer.erase(0, end + 2);
                return line;
            }
            char chunk[4096];
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Takes `count` bytes and drops the CRLF after them. The length decides where the argument
    // ends, so it may contain CRLF itself: after the line "$3", "GET\r\n" yields "GET" and uses up
    // 5 bytes.
    static bool read_exact(int fd, std::string& buffer, std::size_t count, std::string& out) {
        while (buffer.size() < count + 2) {
            char chunk[4096];
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0) return false;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        out = buffer.substr(0, count);
        buffer.erase(0, count + 2);
        return true;
    }

    // Returning ends the conversation but leaves `fd` open; the destructor closes it.
    void serve(int fd) {
        std::string buffer;
        while (!stopping) {
            auto header = read_line(fd, buffer);
            if (!header || header->empty() || (*header)[0] != '*') return;
            // "*2\r\n$4\r\nTYPE\r\n$1\r\nk\r\n" gives two arguments, recorded as "TYPE k".
            std::vector<std::string> args(std::stoul(header->substr(1)));
            for (auto& arg : args) {
                auto length = read_line(fd, buffer);
                if (!length || length->empty() || (*length)[0] != '$') return;
                if (!read_exact(fd, buffer, std::stoul(length->substr(1)), arg)) return;
            }
            std::string line;
            for (const auto& arg : args) line += (line.empty() ? "" : " ") + arg;
            {
                std::lock_guard lock(mutex);
                // Recorded before the reply is written, so a client that has its answer can count
                // on finding the command in commands().
                commands.push_back(line);
            }
            // The match is exact, case included: a reply given for "TYPE" is not used for "type",
            // which gets +OK.
            auto it = args.empty() ? replies.end() : replies.find(args.front());
            const std::string reply = it == replies.end() ? "+OK\r\n" : it->second;
            if (::write(fd, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) return;
        }
    }

    void accept_loop() {
        for (;;) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (stopping) return;
                continue;
            }
            std::lock_guard lock(mutex);
            // A connection that slips in during shutdown is closed at once and gets no thread.
            if (stopping) {
                ::close(fd);
                return;
            }
            clients.push_back(fd);
            threads.emplace_back([this, fd] { serve(fd); });
        }
    }
};

FakeRespServer::FakeRespServer(std::map<std::string, std::string> replies) : state_(std::make_shared<State>()) {
    state_->replies = std::move(replies);
    state_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed port lets the kernel choose a free one, which getsockname then writes back into
    // `address`.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(state_->listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(state_->listener, 16) != 0 ||
        ::getsockname(state_->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("the fake Redis server cannot listen");
    state_->port = ntohs(address.sin_port);
    // The raw pointer stays valid because the destructor joins this thread before state_ is
    // released.
    state_->acceptor = std::thread([state = state_.get()] { state->accept_loop(); });
}

FakeRespServer::~FakeRespServer() {
    // Set before the shutdown wakes accept, so that accept_loop takes the failure as its signal to
    // end.
    state_->stopping = true;
    ::shutdown(state_->listener, SHUT_RDWR);
    state_->acceptor.join();
    ::close(state_->listener);
    std::vector<std::thread> threads;
    std::vector<int> clients;
    {
        std::lock_guard lock(state_->mutex);
        for (int fd : state_->clients) ::shutdown(fd, SHUT_RDWR);
        // Moved out so the joins run without the mutex: serve() locks it to record a command, and
        // joining while holding it could deadlock.
        threads.swap(state_->threads);
        clients.swap(state_->clients);
    }
    for (auto& t : threads) t.join();
    // Closed only after the joins, since a closed descriptor's number could be reused while a
    // thread was still reading from it.
    for (int fd : clients) ::close(fd);
}

std::uint16_t FakeRespServer::port() const { return state_->port; }

std::vector<std::string> FakeRespServer::commands() const {
    std::lock_guard lock(state_->mutex);
    return state_->commands;
}

}  // namespace kestrova::test
