/*
 * Runs a real sshd and plain TCP peers on loopback for tests that tunnel through SSH. SshdServer
 * prepares its folder, port and host key once; start() then writes the configuration and spawns
 * sshd, and stop() kills it together with the processes it forked, so the two can alternate.
 * Without the test account the server stays unavailable and start() does nothing. EchoServer and
 * SilentServer share one way of opening a listener, and exchange() is the client side that sends a
 * payload and collects the answer.
 */
#include "support/sshd_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>

#include "platform/fd.hpp"
#include "platform/process_table.hpp"
#include "platform/run_captured.hpp"
#include "support/eventually.hpp"
#include "support/loopback_port.hpp"

namespace kestrova::test {

namespace {

constexpr const char* sshd_program = "/usr/sbin/sshd";
constexpr const char* test_user_name = "kestrova-ssh-test";
constexpr const char* test_user_password = "tunnel-test-password";

// Binds port 0 so that the system picks a free one, then reads the choice back with getsockname.
// The socket already listens on return, so clients may connect as soon as they know the port.
int listen_on_loopback(std::uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    auto address = loopback_address(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 64);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

void make_readable_by_all(const std::filesystem::path& path) {
    std::filesystem::permissions(path, std::filesystem::perms::others_read | std::filesystem::perms::group_read,
                                 std::filesystem::perm_options::add);
}

}  // namespace

bool run_tool(const std::string& program, const std::vector<std::string>& args) {
    platform::ProcessSpec spec;
    spec.program = program;
    spec.args = args;
    spec.env_set = {{"LC_ALL", "C"}};
    auto run = platform::run_captured_blocking(spec, std::chrono::seconds(60), 64 * 1024);
    // A run that gave no result counts as a failure, like a nonzero exit code.
    return run && run->status.success();
}

std::optional<SshTestUser> ssh_test_user() {
    static std::once_flag once;
    static bool made = false;
    // Tried once per process: a failure leaves made false, and later calls return nullopt without
    // another attempt.
    std::call_once(once, [] {
        if (::geteuid() != 0 || ::access(sshd_program, X_OK) != 0) return;
        // An account left by an earlier run is reused; its password is still set again below.
        if (!::getpwnam(test_user_name) && !run_tool("useradd", {"--no-create-home", "--home-dir", "/nonexistent",
                                                                 "--shell", "/bin/sh", test_user_name}))
            return;
        // chpasswd reads "name:password" from its input; a file stands in for it.
        TempDir dir;
        write_file(dir / "entry", std::string(test_user_name) + ":" + test_user_password + "\n");
        platform::ProcessSpec spec;
        spec.program = "sh";
        // After the script, sh takes its next arguments as $0 and $1, so "sh" is only a name and
        // the file's path arrives as $1. The shell never parses the path as code.
        spec.args = {"-c", "chpasswd < \"$1\"", "sh", (dir / "entry").string()};
        auto run = platform::run_captured_blocking(spec, std::chrono::seconds(60), 64 * 1024);
        made = run && run->status.success();
    });
    if (!made) return std::nullopt;
    return SshTestUser{test_user_name, test_user_password};
}

SshdServer::SshdServer() {
    auto user = ssh_test_user();
    // Leaves available_ false, which start() checks.
    if (!user) return;
    user_ = *user;
    // sshd reads the authorized keys as the test user.
    std::filesystem::permissions(dir_.path(), std::filesystem::perms(0755));
    // The error code keeps a failure here from throwing out of the constructor; an existing folder
    // is no error.
    std::error_code ec;
    std::filesystem::create_directories("/run/sshd", ec);
    port_ = free_loopback_port();
    write_file(dir_ / "authorized_keys", "");
    make_readable_by_all(dir_ / "authorized_keys");
    make_host_key();
    available_ = true;
}

SshdServer::~SshdServer() { stop(); }

void SshdServer::make_host_key() const {
    std::error_code ec;
    // ssh-keygen asks before it overwrites a key file, so the old pair is removed first. On the
    // first call there is nothing to remove and ec absorbs that.
    std::filesystem::remove(dir_ / "host_key", ec);
    std::filesystem::remove(dir_ / "host_key.pub", ec);
    run_tool("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", (dir_ / "host_key").string()});
}

void SshdServer::change_host_key() { make_host_key(); }

void SshdServer::authorize_key(const std::filesystem::path& public_key_file) {
    // Appends, so keys authorized earlier stay valid.
    std::ofstream out(dir_ / "authorized_keys", std::ios::app);
    out << read_file(public_key_file);
}

// Written anew at each start, which is why set_tcp_forwarding() takes effect only from the next
// start.
void SshdServer::write_config() const {
    std::string config;
    config += "Port " + std::to_string(port_) + "\n";
    config += "ListenAddress 127.0.0.1\n";
    config += "HostKey " + (dir_ / "host_key").string() + "\n";
    config += "PidFile none\n";
    config += "AuthorizedKeysFile " + (dir_ / "authorized_keys").string() + "\n";
    // StrictModes would make sshd reject the authorized keys over the ownership or modes of the
    // file and its parent folders, and this file lies in a temporary folder not owned by the test
    // user.
    config += "StrictModes no\nUsePAM no\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\n";
    config += "PubkeyAuthentication yes\nPermitRootLogin no\nGatewayPorts no\nLogLevel ERROR\n";
    config += std::string("AllowTcpForwarding ") + (tcp_forwarding_ ? "yes" : "no") + "\n";
    config += "AllowUsers " + user_.name + "\n";
    write_file(dir_ / "sshd_config", config);
}

void SshdServer::start() {
    // A second start while sshd_ is set is ignored; stop() clears it.
    if (!available_ || sshd_) return;
    write_config();
    platform::ProcessSpec spec;
    spec.program = sshd_program;
    // -D keeps sshd in the foreground, so the spawned process is the listener that stop() signals
    // and whose children it looks up. -e sends the log to stderr.
    spec.args = {"-D", "-e", "-f", (dir_ / "sshd_config").string()};
    auto started = platform::spawn(spec);
    if (!started) return;
    sshd_.emplace(std::move(*started));
    eventually([&] { return accepts_loopback_connections(port_); }, std::chrono::seconds(30));
}

void SshdServer::stop() {
    if (!sshd_) return;
    // Each connection's sshd leads a session of its own (and forks its
    // unprivileged child), so the group's end does not reach them: every
    // descendant is ended by its id.
    std::map<pid_t, pid_t> parents;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const auto name = entry.path().filename().string();
        // Only all-digit names are processes; this also keeps entries such as "self" away from
        // std::stoi.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // Read without a stream: a process that ends meanwhile fails the read (ESRCH).
        platform::Fd file(::open((entry.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC));
        char stat[1024];
        const ssize_t got = file ? ::read(file.get(), stat, sizeof stat) : -1;
        if (got <= 0) continue;
        if (auto parsed = platform::parse_process_stat(std::string_view(stat, static_cast<std::size_t>(got))))
            parents[static_cast<pid_t>(std::stoi(name))] = parsed->ppid;
    }
    std::vector<pid_t> connections;
    // Walks the tree from the server down. With server 100 and parents {101: 100, 102: 101}, 100
    // yields 101 and 101 yields 102, so both are recorded. The server itself is not in
    // connections, as the group's end covers it.
    std::vector<pid_t> ancestors{sshd_->pid()};
    while (!ancestors.empty()) {
        const pid_t parent = ancestors.back();
        ancestors.pop_back();
        for (const auto& [pid, ppid] : parents)
            if (ppid == parent) {
                connections.push_back(pid);
                ancestors.push_back(pid);
            }
    }
    // The descendants had to be collected before this: once the server is gone, its children get
    // another parent and can no longer be found through it.
    sshd_->terminate_group(std::chrono::milliseconds(500));
    for (pid_t pid : connections) ::kill(pid, SIGKILL);
    sshd_.reset();
    // The next start binds the same port, so the old listener has to be gone first.
    eventually([&] { return !accepts_loopback_connections(port_); }, std::chrono::seconds(30));
}

EchoServer::EchoServer() {
    listener_ = listen_on_loopback(port_);
    thread_ = std::thread([this] {
        for (;;) {
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            // The destructor's shutdown of the listener makes accept4 return; a connection
            // accepted just as stopping_ was set is closed unserved.
            if (fd < 0 || stopping_) {
                if (fd >= 0) ::close(fd);
                return;
            }
            connections_.emplace_back([fd] {
                char buffer[16384];
                for (;;) {
                    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                    // 0 means the peer has finished sending, and a negative value is an error;
                    // both end the echo.
                    if (n <= 0) break;
                    if (::send(fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
                }
                ::shutdown(fd, SHUT_WR);
                ::close(fd);
            });
        }
    });
}

EchoServer::~EchoServer() {
    // Set before the shutdown, so the thread it wakes already sees the flag.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    // Only the accept thread adds to connections_, so after this join the vector can be walked
    // without a lock. The listener is closed later still, so its descriptor number cannot be
    // reused while accept4 has it.
    thread_.join();
    ::close(listener_);
    // Each of these threads runs until its peer closes or fails, so clients must close their
    // connections before the server is destroyed.
    for (auto& t : connections_) t.join();
}

std::optional<std::string> exchange(std::uint16_t port, const std::string& payload) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto address = loopback_address(port);
    // Limits each recv, not the whole exchange: 30 seconds without data count as a failure.
    timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    std::string answer;
    // Sending has its own thread because the peer may answer while it still reads. With a payload
    // larger than the socket buffers, one thread that sent everything first could block against a
    // peer blocked on its own send.
    std::thread writer([&] {
        std::size_t sent = 0;
        while (sent < payload.size()) {
            const ssize_t n = ::send(fd, payload.data() + sent, payload.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
    });
    char buffer[16384];
    bool failed = false;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0) break;
        if (n < 0) {
            failed = true;
            break;
        }
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    // The writer uses fd and payload by reference, so it must end before the socket is closed.
    writer.join();
    ::close(fd);
    // Bytes received before an error are dropped, so a partial answer is never returned as a whole
    // one.
    if (failed) return std::nullopt;
    return answer;
}

// The kernel completes handshakes for a listening socket without accept, so clients connect and
// then wait.
SilentServer::SilentServer() { listener_ = listen_on_loopback(port_); }
SilentServer::~SilentServer() { ::close(listener_); }

}  // namespace kestrova::test
