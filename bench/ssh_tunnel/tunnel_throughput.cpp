// Bytes through a local SSH forward: kestrova's database tunnel against
// `ssh -L` to the same sshd (bench/ssh_tunnel/compare runs both), each way.
//   bench_ssh_tunnel sink <port>                 counts what each connection sends, answers the count
//   bench_ssh_tunnel source <port>               sends each connection the MiB it asks for, then closes
//   bench_ssh_tunnel push <port> <MiB>           sends MiB through <port>; prints MiB/s
//   bench_ssh_tunnel pull <port> <MiB>           receives MiB through <port>; prints MiB/s
//   bench_ssh_tunnel tunnel <ssh port> <user> <key file> <known_hosts> <target port> <MiB> <push|pull>
//                                                opens a tunnel to 127.0.0.1:<target port>, then pushes or pulls
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "db/ssh_tunnel/db_tunnel.hpp"

namespace {

using namespace kestrova;

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Listens on the loopback port and runs `serve` on a thread of its own for
// each connection; returns only when the port cannot be taken.
template <typename Serve>
int serve_connections(std::uint16_t port, Serve serve) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    auto address = loopback(port);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0)
        return 1;
    for (;;) {
        int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        std::thread(serve, fd).detach();
    }
}

int sink(std::uint16_t port) {
    return serve_connections(port, [](int fd) {
        static char buffer[1 << 16];
        std::uint64_t total = 0;
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) total += static_cast<std::uint64_t>(n);
        (void)!::send(fd, &total, sizeof total, MSG_NOSIGNAL);
        ::close(fd);
    });
}

int source(std::uint16_t port) {
    return serve_connections(port, [](int fd) {
        static const std::string chunk(1 << 16, 'x');
        std::uint64_t mib = 0;
        if (::recv(fd, &mib, sizeof mib, MSG_WAITALL) == sizeof mib) {
            const std::uint64_t bytes = mib << 20;
            for (std::uint64_t sent = 0; sent < bytes;) {
                const ssize_t n = ::send(fd, chunk.data(), std::min<std::uint64_t>(chunk.size(), bytes - sent),
                                         MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::uint64_t>(n);
            }
        }
        ::close(fd);
    });
}

// Seconds to send `mib` MiB and hear the sink's count of them.
double push(std::uint16_t port, std::uint64_t mib) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    auto address = loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    static char chunk[1 << 16];
    const std::uint64_t bytes = mib << 20;
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t sent = 0; sent < bytes;) {
        const ssize_t n = ::send(fd, chunk, std::min<std::uint64_t>(sizeof chunk, bytes - sent), MSG_NOSIGNAL);
        if (n <= 0) return -1;
        sent += static_cast<std::uint64_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    std::uint64_t counted = 0;
    const bool answered = ::recv(fd, &counted, sizeof counted, MSG_WAITALL) == sizeof counted;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(fd);
    return answered && counted == bytes ? seconds : -1;
}

// Seconds from asking the source for `mib` MiB to the end of them.
double pull(std::uint16_t port, std::uint64_t mib) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    auto address = loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    static char chunk[1 << 16];
    const auto start = std::chrono::steady_clock::now();
    if (::send(fd, &mib, sizeof mib, MSG_NOSIGNAL) != sizeof mib) return -1;
    std::uint64_t received = 0;
    for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) received += static_cast<std::uint64_t>(n);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(fd);
    return received == mib << 20 ? seconds : -1;
}

double transfer(const std::string& direction, std::uint16_t port, std::uint64_t mib) {
    if (direction == "push") return push(port, mib);
    if (direction == "pull") return pull(port, mib);
    return -1;
}

int report(double seconds, std::uint64_t mib) {
    if (seconds <= 0) {
        std::fprintf(stderr, "transfer failed\n");
        return 1;
    }
    std::printf("%.1f\n", static_cast<double>(mib) / seconds);
    return 0;
}

int through_tunnel(char** argv) {
    settings::DatabaseSshTunnel record;
    record.host = "127.0.0.1";
    record.port = static_cast<std::uint16_t>(std::atoi(argv[2]));
    record.user = argv[3];
    record.keyPath = argv[4];
    record.remoteHost = "127.0.0.1";
    record.remotePort = static_cast<std::uint16_t>(std::atoi(argv[6]));
    db::ssh_tunnel::DbTunnelEnvironment env;
    env.known_hosts = argv[5];
    asio::io_context context;
    auto opened = asio::co_spawn(context, db::ssh_tunnel::DbTunnel::open(env, record), asio::use_future);
    context.run();
    auto tunnel = opened.get();
    if (!tunnel) {
        std::fprintf(stderr, "%s\n", tunnel.error().display().c_str());
        return 1;
    }
    const auto mib = std::strtoull(argv[7], nullptr, 10);
    return report(transfer(argv[8], (*tunnel)->local_address().port, mib), mib);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "sink" && argc == 3) return sink(static_cast<std::uint16_t>(std::atoi(argv[2])));
    if (mode == "source" && argc == 3) return source(static_cast<std::uint16_t>(std::atoi(argv[2])));
    if ((mode == "push" || mode == "pull") && argc == 4) {
        const auto mib = std::strtoull(argv[3], nullptr, 10);
        return report(transfer(mode, static_cast<std::uint16_t>(std::atoi(argv[2])), mib), mib);
    }
    if (mode == "tunnel" && argc == 9) return through_tunnel(argv);
    std::fprintf(stderr, "usage: see the head of tunnel_throughput.cpp\n");
    return 2;
}
