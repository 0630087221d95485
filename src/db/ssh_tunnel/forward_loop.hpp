#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "db/ssh_tunnel/ssh_session.hpp"
#include "db/ssh_tunnel/stop_signal.hpp"
#include "platform/fd.hpp"

// Carrying TCP connections over one SSH session, on the session's thread: one
// poll loop over the stop signal, the session's socket, the listener and every
// carried connection. Each connection gets its own channel; a side that ends
// its input half-closes the other side, and the pair ends when both
// directions have ended or either fails.
namespace kestrova::db::ssh_tunnel {

// Why a forward loop returned: the stop fired, or the text of its failure.
struct ForwardEnd {
    bool stopped = false;
    std::string error;
};

// Accepts on `listener` (a listening non-blocking socket) and carries each
// connection through a "direct-tcpip" channel to host:port. Channel-open
// failures end the loop with "Failed to open SSH channel: " and the text.
ForwardEnd run_local_forward(SshSession& session, int listener, const std::string& host, std::uint16_t port,
                             StopSignal& stop);

// Carries each "forwarded-tcpip" channel the server opens to 127.0.0.1:port;
// the tcpip-forward request must have been granted already.
ForwardEnd run_remote_forward(SshSession& session, std::uint16_t local_port, StopSignal& stop);

// A listening socket on 127.0.0.1:port (0: the system chooses), non-blocking.
std::expected<platform::Fd, int> listen_loopback(std::uint16_t port);
std::uint16_t local_port_of(int listener);

}  // namespace kestrova::db::ssh_tunnel
