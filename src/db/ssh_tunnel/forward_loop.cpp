/*
 * Makes the loopback listening sockets for tunnels and hands both forward loops to the loaded SSH
 * module, which does the actual carrying.
 */
#include "db/ssh_tunnel/forward_loop.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "db/ssh_tunnel/ssh_module.hpp"

namespace kestrova::db::ssh_tunnel {

std::expected<platform::Fd, int> listen_loopback(std::uint16_t port) {
    platform::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(errno);
    // SO_REUSEADDR lets a fixed port be bound again while connections of an earlier listener are
    // still in TIME_WAIT.
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return std::unexpected(errno);
    // Once this succeeds the kernel completes connections by itself and queues them until a
    // forward loop accepts them.
    if (::listen(fd.get(), SOMAXCONN) != 0) return std::unexpected(errno);
    return fd;
}

// Needed after binding port 0, when only the kernel knows the number; 0 means failure, with errno
// left set by getsockname.
std::uint16_t local_port_of(int listener) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

// A session exists only once the module is loaded.
ForwardEnd run_local_forward(SshSession& session, int listener, const std::string& host, std::uint16_t port,
                             StopSignal& stop) {
    return (*ssh_module())->run_local_forward(session, listener, host, port, stop);
}

ForwardEnd run_remote_forward(SshSession& session, std::uint16_t local_port, StopSignal& stop) {
    return (*ssh_module())->run_remote_forward(session, local_port, stop);
}

}  // namespace kestrova::db::ssh_tunnel
