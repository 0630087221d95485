#include "db/driver/mysql.hpp"

#include <mysql.h>

#include <mutex>

namespace kestrova::db::driver {

namespace {

struct MySqlClose {
    void operator()(MYSQL* conn) const { mysql_close(conn); }
};
struct MySqlFree {
    void operator()(MYSQL_RES* result) const { mysql_free_result(result); }
};
using MySqlConnection = std::unique_ptr<MYSQL, MySqlClose>;
using MySqlResult = std::unique_ptr<MYSQL_RES, MySqlFree>;

// The client library's global set-up must run once before threads open connections.
void init_library() {
    static std::once_flag once;
    std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

struct Options {
    std::string host;
    unsigned port = 3306;
    std::string user = "root";
    std::optional<std::string> password;
    std::optional<std::string> database;
    bool require_tls = false;
    bool verify_server = false;
    unsigned connect_timeout = 30;
};

// "require" and the verify forms enforce TLS; other modes keep the library's default.
void apply_tls_mode(Options& options, const std::optional<std::string>& sslmode) {
    if (!sslmode) return;
    std::string mode;
    for (char c : *sslmode)
        mode.push_back(c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (mode == "require" || mode == "required") options.require_tls = true;
    if (mode == "verify-ca" || mode == "verify-full" || mode == "verify-identity") {
        options.require_tls = true;
        options.verify_server = true;
    }
}

Options options_for(const ConnectTarget& target) {
    const auto& record = target.record;
    Options options;
    options.host = target.endpoint.host;
    options.port = target.endpoint.port;
    if (record.username) options.user = *record.username;
    options.password = target.password;
    if (record.database && !record.database->empty()) options.database = record.database;
    apply_tls_mode(options, record.sslmode);
    const auto wait = std::chrono::ceil<std::chrono::seconds>(target.pool.acquire_timeout).count();
    options.connect_timeout = static_cast<unsigned>(std::max<long long>(wait, 1));
    return options;
}

std::expected<MySqlConnection, std::string> open_connection(const Options& options) {
    init_library();
    MySqlConnection conn(mysql_init(nullptr));
    if (!conn) return std::unexpected(std::string("out of memory"));
    MYSQL* raw = conn.get();
    mysql_options(raw, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    mysql_options(raw, MYSQL_INIT_COMMAND, "SET time_zone = '+00:00'");
    mysql_options(raw, MYSQL_OPT_CONNECT_TIMEOUT, &options.connect_timeout);
    // The port is always dialled, "localhost" included (the library would take a local socket).
    const unsigned protocol = MYSQL_PROTOCOL_TCP;
    mysql_options(raw, MYSQL_OPT_PROTOCOL, &protocol);
    if (options.require_tls) {
        const my_bool on = 1;
        mysql_options(raw, MYSQL_OPT_SSL_ENFORCE, &on);
        const my_bool verify = options.verify_server ? 1 : 0;
        mysql_options(raw, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
    }
    const char* password = options.password ? options.password->c_str() : nullptr;
    const char* database = options.database ? options.database->c_str() : nullptr;
    if (!mysql_real_connect(raw, options.host.c_str(), options.user.c_str(), password, database, options.port, nullptr,
                            0))
        return std::unexpected(std::string(mysql_error(raw)));
    // The library falls back to plain text when the server offers no TLS.
    if (options.require_tls && !mysql_get_ssl_cipher(raw))
        return std::unexpected(std::string("TLS is required, but the server does not support it"));
    return conn;
}

bool still_alive(MySqlConnection& conn) { return mysql_ping(conn.get()) == 0; }

}  // namespace

struct MySqlPool::Impl {
    Impl(PoolSettings settings, std::shared_ptr<const Options> options)
        : options(options),
          pool(
              settings, [options] { return open_connection(*options); }, still_alive) {}
    std::shared_ptr<const Options> options;
    ConnectionPool<MySqlConnection> pool;
};

struct MySqlLease::Impl {
    Impl(ConnectionPool<MySqlConnection>::Lease lease, std::shared_ptr<const Options> options)
        : lease(std::move(lease)), options(std::move(options)), thread_id(mysql_thread_id(this->lease->get())) {}
    ConnectionPool<MySqlConnection>::Lease lease;
    std::shared_ptr<const Options> options;
    unsigned long thread_id;
};

MySqlLease::MySqlLease(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MySqlLease::MySqlLease(MySqlLease&&) noexcept = default;
MySqlLease& MySqlLease::operator=(MySqlLease&&) noexcept = default;
MySqlLease::~MySqlLease() = default;
st_mysql* MySqlLease::get() const { return impl_->lease->get(); }
void MySqlLease::discard() { impl_->lease.discard(); }
void MySqlLease::cancel() const {
    auto side = open_connection(*impl_->options);
    if (!side) return;
    const std::string kill = "KILL QUERY " + std::to_string(impl_->thread_id);
    mysql_real_query(side->get(), kill.data(), kill.size());
}

std::expected<MySqlLease, std::string> MySqlPool::lease() {
    auto lease = impl_->pool.acquire();
    if (!lease) return std::unexpected(std::move(lease.error()));
    return MySqlLease(std::make_unique<MySqlLease::Impl>(std::move(*lease), impl_->options));
}

MySqlPool::MySqlPool(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MySqlPool::~MySqlPool() = default;

std::expected<std::shared_ptr<MySqlPool>, DbError> MySqlPool::connect(const ConnectTarget& target) {
    auto impl = std::make_unique<Impl>(target.pool, std::make_shared<const Options>(options_for(target)));
    if (auto first = impl->pool.open_first(); !first)
        return std::unexpected(DbError::driver("mysql connect: " + first.error()));
    return std::shared_ptr<MySqlPool>(new MySqlPool(std::move(impl)));
}

std::expected<std::string, DbError> MySqlPool::server_version() {
    auto fail = [](std::string text) { return std::unexpected(DbError::driver("mysql test: " + text)); };
    auto lease = impl_->pool.acquire();
    if (!lease) return fail(lease.error());
    MYSQL* conn = (**lease).get();
    if (mysql_query(conn, "SELECT VERSION()") != 0) return fail(mysql_error(conn));
    MySqlResult result(mysql_store_result(conn));
    if (!result) return fail(mysql_error(conn));
    MYSQL_ROW row = mysql_fetch_row(result.get());
    if (!row || !row[0]) return fail("no rows returned");
    return std::string(row[0], mysql_fetch_lengths(result.get())[0]);
}

void MySqlPool::close(std::chrono::steady_clock::duration wait) { impl_->pool.close(wait); }

}  // namespace kestrova::db::driver
