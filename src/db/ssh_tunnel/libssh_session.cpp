// The SSH module: sessions over libssh, key import, and the module's entry.
#include "db/ssh_tunnel/libssh_session.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "platform/config_dir.hpp"
#include "platform/fd.hpp"

namespace kestrova::db::ssh_tunnel::libssh {

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds left_until(Clock::time_point deadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
}

// Resolves the host and connects a non-blocking TCP socket, waiting on the
// stop signal too.
std::expected<platform::Fd, ConnectError> tcp_connect(const ConnectTarget& target, Clock::time_point deadline,
                                                      StopSignal& stop) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(target.port);
    if (int rc = ::getaddrinfo(target.host.c_str(), service.c_str(), &hints, &found); rc != 0)
        return std::unexpected(ConnectError{
            false, std::string("Failed to resolve hostname ") + target.host + " (" + ::gai_strerror(rc) + ")"});
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);
    std::string failure = "no address for " + target.host;
    for (auto* ai = addresses.get(); ai; ai = ai->ai_next) {
        platform::Fd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
        if (!fd) {
            failure = std::strerror(errno);
            continue;
        }
        if (::connect(fd.get(), ai->ai_addr, ai->ai_addrlen) == 0) return fd;
        if (errno != EINPROGRESS) {
            failure = std::strerror(errno);
            continue;
        }
        pollfd fds[2] = {{fd.get(), POLLOUT, 0}, {stop.fd(), POLLIN, 0}};
        for (;;) {
            const auto left = left_until(deadline);
            if (left.count() <= 0) return std::unexpected(ConnectError{true, "Connection timed out"});
            const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            break;
        }
        if (stop.fired()) return std::unexpected(ConnectError{false, "stopped"});
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length);
        if (error == 0) return fd;
        failure = std::strerror(error);
    }
    return std::unexpected(ConnectError{false, failure});
}

// Writers of the known-hosts file take turns, so two first connections to a
// host do not interleave their lines.
std::mutex known_hosts_mutex;

std::expected<void, std::string> record_host_key(ssh_session session, const std::filesystem::path& file) {
    std::lock_guard lock(known_hosts_mutex);
    if (ssh_session_is_known_server(session) == SSH_KNOWN_HOSTS_OK) return {};
    if (auto made = platform::create_private_dir(file.parent_path()); !made)
        return std::unexpected("cannot create " + file.parent_path().string() + ": " + made.error().message());
    platform::Fd created(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!created) return std::unexpected("cannot write " + file.string() + ": " + std::strerror(errno));
    if (ssh_session_update_known_hosts(session) != SSH_OK)
        return std::unexpected("cannot record the host key: " + std::string(ssh_get_error(session)));
    return {};
}

std::expected<void, std::string> check_host_key(ssh_session session, const ConnectTarget& target) {
    const std::string where = target.host + ":" + std::to_string(target.port);
    switch (ssh_session_is_known_server(session)) {
    case SSH_KNOWN_HOSTS_OK: return {};
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND: return record_host_key(session, target.known_hosts);
    case SSH_KNOWN_HOSTS_CHANGED:
        return std::unexpected("the host key of " + where + " has changed since it was recorded in " +
                               target.known_hosts.string() + "; refusing to connect");
    case SSH_KNOWN_HOSTS_OTHER:
        return std::unexpected("the host key of " + where + " is of another type than the one recorded in " +
                               target.known_hosts.string() + "; refusing to connect");
    case SSH_KNOWN_HOSTS_ERROR: break;
    }
    return std::unexpected("host key check failed: " + std::string(ssh_get_error(session)));
}

void set_timeout(ssh_session session, std::chrono::milliseconds limit) {
    long seconds = static_cast<long>(limit.count() / 1000);
    long micros = static_cast<long>((limit.count() % 1000) * 1000);
    if (seconds == 0 && micros == 0) micros = 1000;
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &seconds);
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT_USEC, &micros);
}

// The client settings every session shares; no user or system ssh_config is
// read, so nothing outside the settings changes where a tunnel goes.
void set_options(ssh_session session, const ConnectTarget& target, int fd) {
    bool process_config = false;
    ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &process_config);
    ssh_options_set(session, SSH_OPTIONS_HOST, target.host.c_str());
    unsigned int port = target.port;
    ssh_options_set(session, SSH_OPTIONS_PORT, &port);
    ssh_options_set(session, SSH_OPTIONS_USER, target.user.c_str());
    ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, target.known_hosts.c_str());
    ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, target.known_hosts.c_str());
    std::uint64_t rekey_bytes = 1ULL << 30;
    ssh_options_set(session, SSH_OPTIONS_REKEY_DATA, &rekey_bytes);
    // In seconds: libssh keeps it as milliseconds in an int, so a larger
    // value wraps negative and asks for a new key exchange before every packet.
    std::uint32_t rekey_seconds = 3600;
    ssh_options_set(session, SSH_OPTIONS_REKEY_TIME, &rekey_seconds);
    // AES-GCM first: with AES instructions it costs a fraction of ChaCha20-Poly1305.
    const char* ciphers =
        "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr";
    ssh_options_set(session, SSH_OPTIONS_CIPHERS_C_S, ciphers);
    ssh_options_set(session, SSH_OPTIONS_CIPHERS_S_C, ciphers);
    socket_t socket = fd;
    ssh_options_set(session, SSH_OPTIONS_FD, &socket);
}

// Blocking mode for one call that waits for the server's answer.
class BlockingScope {
public:
    explicit BlockingScope(ssh_session session) : session_(session), was_blocking_(ssh_is_blocking(session) != 0) {
        ssh_set_blocking(session_, 1);
    }
    ~BlockingScope() { ssh_set_blocking(session_, was_blocking_ ? 1 : 0); }

private:
    ssh_session session_;
    bool was_blocking_;
};

AuthResult auth_result(ssh_session session, int rc) {
    if (rc == SSH_AUTH_SUCCESS) return {AuthOutcome::accepted, {}};
    if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL) return {AuthOutcome::refused, {}};
    return {AuthOutcome::error, ssh_get_error(session)};
}

}  // namespace

void ChannelFree::operator()(ssh_channel channel) const {
    if (!channel) return;
    ssh_channel_free(channel);
}

std::expected<std::unique_ptr<SshSession>, ConnectError> connect(const ConnectTarget& target,
                                                                 std::shared_ptr<StopSignal> stop) {
    const auto deadline = Clock::now() + target.timeout;
    auto fd = tcp_connect(target, deadline, *stop);
    if (!fd) return std::unexpected(fd.error());
    ssh_session raw = ssh_new();
    if (!raw) return std::unexpected(ConnectError{false, "cannot create an SSH session"});
    set_options(raw, target, fd->get());
    // Without it small packets (window adjustments, channel opens) wait for
    // delayed acknowledgements, which stalls forwarding for tens of milliseconds.
    int one = 1;
    ::setsockopt(fd->get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The session owns the socket from here on.
    const int socket = fd->release();
    auto session = std::make_unique<Session>(raw, stop);
    stop->guard_socket(socket);
    const auto left = left_until(deadline);
    if (left.count() <= 0) return std::unexpected(ConnectError{true, "Connection timed out"});
    set_timeout(raw, left);
    ssh_set_blocking(raw, 1);
    if (ssh_connect(raw) != SSH_OK) {
        // libssh measures the limit itself and may end a little before our deadline.
        if (Clock::now() + std::chrono::milliseconds(50) >= deadline)
            return std::unexpected(ConnectError{true, "Connection timed out"});
        return std::unexpected(ConnectError{false, ssh_get_error(raw)});
    }
    if (auto checked = check_host_key(raw, target); !checked)
        return std::unexpected(ConnectError{false, std::move(checked.error())});
    set_timeout(raw, target.timeout);
    return session;
}

Session::~Session() {
    stop_->release_socket();
    if (ssh_is_connected(session_)) ssh_disconnect(session_);
    ssh_free(session_);
}

AuthResult Session::authenticate_password(const std::string& password) {
    BlockingScope blocking(session_);
    return auth_result(session_, ssh_userauth_password(session_, nullptr, password.c_str()));
}

AuthResult Session::authenticate_key(const KeyPtr& key) {
    BlockingScope blocking(session_);
    return auth_result(session_, ssh_userauth_publickey(session_, nullptr, key.get()));
}

std::expected<ChannelPtr, DbError> Session::open_direct_channel(const std::string& host, std::uint16_t port) {
    BlockingScope blocking(session_);
    ChannelPtr channel(ssh_channel_new(session_));
    if (!channel) return std::unexpected(DbError::ssh_tunnel(ssh_get_error(session_)));
    if (ssh_channel_open_forward(channel.get(), host.c_str(), port, "127.0.0.1", 0) != SSH_OK)
        return std::unexpected(DbError::ssh_tunnel(ssh_get_error(session_)));
    return channel;
}

std::expected<void, DbError> Session::listen_forward(const std::string& address, std::uint16_t port) {
    BlockingScope blocking(session_);
    if (ssh_channel_listen_forward(session_, address.c_str(), port, nullptr) != SSH_OK)
        return std::unexpected(DbError::ssh_tunnel(ssh_get_error(session_)));
    return {};
}

void Session::cancel_forward(const std::string& address, std::uint16_t port) {
    BlockingScope blocking(session_);
    (void)ssh_channel_cancel_forward(session_, address.c_str(), port);
}

ChannelPtr Session::take_forwarded_channel() {
    return ChannelPtr(ssh_channel_open_forward_port(session_, 0, nullptr, nullptr, nullptr));
}

void Session::disconnect() {
    if (ssh_is_connected(session_)) ssh_disconnect(session_);
}

bool Session::alive() const {
    // libssh closes the socket when the server goes away.
    return ssh_get_fd(session_) >= 0 && ssh_is_connected(session_) != 0 &&
           (ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR)) == 0;
}

bool Session::wants_write() const { return (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0; }

int Session::socket() const { return ssh_get_fd(session_); }

namespace {

// Asked for a passphrase the caller did not give: refuse, so that no
// library falls back to prompting on a terminal.
int no_passphrase(const char*, char*, size_t, int, int, void*) { return -1; }

std::expected<KeyPtr, DbError> import_key(const std::string& text, const char* passphrase) {
    ssh_key key = nullptr;
    if (ssh_pki_import_privkey_base64(text.c_str(), passphrase, no_passphrase, nullptr, &key) != SSH_OK || !key)
        return std::unexpected(
            DbError::ssh_tunnel("cannot decode the private key (unknown format, or a wrong or missing passphrase)"));
    return KeyPtr(key);
}

const SshModule* ssh_functions() {
    static const SshModule functions{
        .connect = connect,
        .import_key = import_key,
        .free_key = ssh_key_free,
        .run_local_forward = run_local_forward,
        .run_remote_forward = run_remote_forward,
    };
    return &functions;
}

}  // namespace

}  // namespace kestrova::db::ssh_tunnel::libssh

KESTROVA_MODULE_ENTRY(kestrova::db::ssh_tunnel::SshModule, kestrova::db::ssh_tunnel::libssh::ssh_functions)
