// The SSH module's forward loops: TCP connections carried over one libssh
// session's channels.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <list>
#include <optional>
#include <vector>

#include "db/ssh_tunnel/libssh_session.hpp"

namespace kestrova::db::ssh_tunnel::libssh {

namespace {

// Bytes held per direction before the reading side waits.
constexpr std::size_t buffer_limit = 256 * 1024;
constexpr std::size_t chunk_size = 64 * 1024;
// How long the loop sleeps when nothing happens; the stop and every socket wake it sooner.
constexpr int idle_poll_ms = 1000;
// libssh reads at most 4 KiB of the session's socket per poll step; up to this
// many steps per wake take what has arrived (128 KiB) before the connections are served.
constexpr int session_read_steps = 32;

struct Carried {
    platform::Fd local;
    ChannelPtr channel;
    std::string to_local;
    std::string to_channel;
    bool local_eof = false;
    bool eof_sent = false;
    bool remote_eof = false;
    bool local_shut = false;
    bool failed = false;

    bool finished() const {
        if (failed) return true;
        if (remote_eof && to_local.empty() && local_eof && to_channel.empty() && eof_sent) return true;
        return ssh_channel_is_closed(channel.get()) && to_local.empty();
    }
};

void set_no_delay(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void read_local(Carried& c) {
    std::array<char, chunk_size> buffer;
    while (c.to_channel.size() < buffer_limit) {
        const ssize_t n = ::recv(c.local.get(), buffer.data(), buffer.size(), 0);
        if (n > 0) {
            c.to_channel.append(buffer.data(), static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0)
            c.local_eof = true;
        else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            c.failed = true;
        return;
    }
}

void write_channel(Carried& c) {
    if (!c.to_channel.empty()) {
        const int n = ssh_channel_write(c.channel.get(), c.to_channel.data(),
                                        static_cast<uint32_t>(c.to_channel.size()));
        if (n == SSH_ERROR) {
            c.failed = true;
            return;
        }
        c.to_channel.erase(0, static_cast<std::size_t>(n));
    }
    if (c.local_eof && c.to_channel.empty() && !c.eof_sent) {
        (void)ssh_channel_send_eof(c.channel.get());
        c.eof_sent = true;
    }
}

void read_channel(Carried& c) {
    std::array<char, chunk_size> buffer;
    while (c.to_local.size() < buffer_limit && !c.remote_eof) {
        const int n = ssh_channel_read_nonblocking(c.channel.get(), buffer.data(), buffer.size(), 0);
        if (n == SSH_ERROR) {
            c.remote_eof = true;
            if (c.to_local.empty()) c.failed = true;
            return;
        }
        if (n > 0) {
            c.to_local.append(buffer.data(), static_cast<std::size_t>(n));
            continue;
        }
        if (ssh_channel_is_eof(c.channel.get()) || ssh_channel_is_closed(c.channel.get())) c.remote_eof = true;
        return;
    }
}

void write_local(Carried& c) {
    while (!c.to_local.empty()) {
        const ssize_t n = ::send(c.local.get(), c.to_local.data(), c.to_local.size(), MSG_NOSIGNAL);
        if (n > 0) {
            c.to_local.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        c.failed = true;
        return;
    }
    if (c.remote_eof && !c.local_shut) {
        ::shutdown(c.local.get(), SHUT_WR);
        c.local_shut = true;
    }
}

void pump(Carried& c, short local_events) {
    if ((local_events & (POLLIN | POLLHUP | POLLERR)) && !c.local_eof && c.to_channel.empty()) read_local(c);
    if (!c.failed) write_channel(c);
    if (!c.failed) read_channel(c);
    if (!c.failed) write_local(c);
}

std::optional<platform::Fd> connect_loopback(std::uint16_t port) {
    platform::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::nullopt;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
    set_no_delay(fd.get());
    int flags = O_NONBLOCK;
    ::fcntl(fd.get(), F_SETFL, flags);
    return fd;
}

// The session's socket handled by libssh's own poll step, which reads input
// and flushes pending output without waiting.
class SessionEvent {
public:
    explicit SessionEvent(ssh_session session) : session_(session), event_(ssh_event_new()) {
        ssh_event_add_session(event_, session_);
    }
    ~SessionEvent() {
        ssh_event_remove_session(event_, session_);
        ssh_event_free(event_);
    }
    SessionEvent(const SessionEvent&) = delete;
    SessionEvent& operator=(const SessionEvent&) = delete;
    ssh_event get() const { return event_; }

private:
    ssh_session session_;
    ssh_event event_;
};

// The loop shared by both directions; `on_listener` runs when the listener is
// readable and `on_session` after the session's input was read.
class ForwardLoop {
public:
    ForwardLoop(SshSession& session, StopSignal& stop) : session_(static_cast<Session&>(session)), stop_(stop) {}

    template <typename OnListener, typename OnSession>
    ForwardEnd run(int listener, OnListener on_listener, OnSession on_session) {
        ssh_set_blocking(session_.raw(), 0);
        SessionEvent event(session_.raw());
        std::vector<pollfd> fds;
        for (;;) {
            fds.clear();
            fds.push_back({stop_.fd(), POLLIN, 0});
            const short ssh_events = static_cast<short>(POLLIN | (session_.wants_write() ? POLLOUT : 0));
            fds.push_back({session_.socket(), ssh_events, 0});
            if (listener >= 0) fds.push_back({listener, POLLIN, 0});
            const std::size_t first_carried = fds.size();
            for (const auto& c : carried_) {
                short events = 0;
                if (!c.local_eof && c.to_channel.empty()) events |= POLLIN;
                if (!c.to_local.empty()) events |= POLLOUT;
                fds.push_back({c.local.get(), events, 0});
            }
            const int ready = ::poll(fds.data(), fds.size(), idle_poll_ms);
            if (ready < 0 && errno != EINTR) return {false, "poll failed"};
            if (stop_.fired()) return {true, {}};

            // Reads and writes what the session's socket allows; a closed socket ends the session.
            for (int step = 0; step < session_read_steps && ssh_event_dopoll(event.get(), 0) == SSH_OK; ++step) {
            }
            // The server sends its window adjustments as small packets held back
            // by Nagle until we acknowledge the previous one; acknowledging at
            // once keeps a full window from stalling for the delayed-ack time.
            if (session_.socket() >= 0) {
                int one = 1;
                ::setsockopt(session_.socket(), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
            }
            if (!session_.alive()) return {false, "SSH connection closed"};
            std::size_t i = first_carried;
            for (auto it = carried_.begin(); it != carried_.end(); ++i) {
                pump(*it, fds[i].revents);
                if (it->finished())
                    it = carried_.erase(it);
                else
                    ++it;
            }
            if (auto failed = on_session(*this); failed) return {false, std::move(*failed)};
            if (listener >= 0 && (fds[2].revents & POLLIN))
                if (auto failed = on_listener(*this); failed) return {false, std::move(*failed)};
        }
    }

    void carry(platform::Fd local, ChannelPtr channel) {
        carried_.push_back(Carried{std::move(local), std::move(channel)});
        pump(carried_.back(), 0);
    }

    Session& session() { return session_; }

private:
    Session& session_;
    StopSignal& stop_;
    std::list<Carried> carried_;
};

}  // namespace

ForwardEnd run_local_forward(SshSession& session, int listener, const std::string& host, std::uint16_t port,
                             StopSignal& stop) {
    ForwardLoop loop(session, stop);
    auto accept_one = [&](ForwardLoop& l) -> std::optional<std::string> {
        // One connection per wake: its channel is opened before the next is accepted.
        platform::Fd local(::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!local) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) return std::nullopt;
            return "Accept error: " + std::string(std::strerror(errno));
        }
        set_no_delay(local.get());
        auto channel = l.session().open_direct_channel(host, port);
        if (!channel) return "Failed to open SSH channel: " + channel.error().text;
        l.carry(std::move(local), std::move(*channel));
        return std::nullopt;
    };
    auto nothing = [](ForwardLoop&) -> std::optional<std::string> { return std::nullopt; };
    return loop.run(listener, accept_one, nothing);
}

ForwardEnd run_remote_forward(SshSession& session, std::uint16_t local_port, StopSignal& stop) {
    ForwardLoop loop(session, stop);
    auto take_channels = [&](ForwardLoop& l) -> std::optional<std::string> {
        while (auto channel = l.session().take_forwarded_channel()) {
            // Nothing listening here: the channel is closed and the rule goes on.
            auto local = connect_loopback(local_port);
            if (local) l.carry(std::move(*local), std::move(channel));
        }
        return std::nullopt;
    };
    auto none = [](ForwardLoop&) -> std::optional<std::string> { return std::nullopt; };
    return loop.run(-1, none, take_channels);
}

}  // namespace kestrova::db::ssh_tunnel::libssh
