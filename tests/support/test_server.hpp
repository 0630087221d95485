#pragma once

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "http/router.hpp"
#include "http/server.hpp"

namespace kestrova::test {

// The HTTP server in this process, on 127.0.0.1 and a port the system picks.
class TestServer {
public:
    explicit TestServer(http::Handler app, int threads = 2);
    // `listening_ports` gets the server's port, as the server's own does.
    TestServer(http::Handler app, http::ServerLimits limits, int threads = 2,
               std::shared_ptr<http::ListeningPorts> listening_ports = nullptr);
    ~TestServer();
    std::uint16_t port() const { return port_; }
    // Graceful shutdown; returns when serving and all work it started have ended.
    void shutdown();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
};

// Runs one coroutine to completion on a private io_context (handlers without a socket).
http::Response run_handler(const http::Handler& handler, http::Request& req);

}  // namespace kestrova::test
