#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <thread>
#include <vector>
#include "support/loopback_port.hpp"

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

// A real OpenSSH server for the tunnel tests, on a loopback port of its own,
// with its own configuration, host key and authorized keys in a temporary
// folder, and a loopback echo server to forward to.
namespace kestrova::test {

// The throwaway account the tests log in as (password login needs a real
// account). Made once when missing; none when it cannot be made (not root,
// or no useradd), and the tests that need it skip.
struct SshTestUser {
    std::string name;
    std::string password;
};
std::optional<SshTestUser> ssh_test_user();

class SshdServer {
public:
    SshdServer();
    ~SshdServer();
    SshdServer(const SshdServer&) = delete;
    SshdServer& operator=(const SshdServer&) = delete;

    // False when sshd or the test account is missing; the test should skip.
    bool available() const { return available_; }
    std::uint16_t port() const { return port_; }
    const std::string& user() const { return user_.name; }
    const std::string& password() const { return user_.password; }
    std::filesystem::path dir() const { return dir_.path(); }

    // Lets the key in `public_key_file` log in.
    void authorize_key(const std::filesystem::path& public_key_file);
    // A new host key, used from the next start.
    void change_host_key();
    void set_tcp_forwarding(bool allowed) { tcp_forwarding_ = allowed; }

    // Starts on the same port each time; waits until it accepts connections.
    void start();
    // Ends the server and every connection it carries.
    void stop();

private:
    void write_config() const;
    void make_host_key() const;

    TempDir dir_;
    SshTestUser user_;
    bool available_ = false;
    bool tcp_forwarding_ = true;
    std::uint16_t port_ = 0;
    std::optional<platform::Process> sshd_;
};

// A loopback TCP server that answers each connection with what it reads and
// half-closes its side once the peer has.
class EchoServer {
public:
    EchoServer();
    ~EchoServer();
    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;
    std::uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::vector<std::thread> connections_;
};

// Connects to 127.0.0.1:port, sends `payload`, half-closes and reads until the
// other side closes; none when the connection fails.
std::optional<std::string> exchange(std::uint16_t port, const std::string& payload);

// A listener that accepts TCP connections but never says anything.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    std::uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
};

// Runs a program to its end; true on exit code 0.
bool run_tool(const std::string& program, const std::vector<std::string>& args);

}  // namespace kestrova::test
