#include "db/driver/mysql.hpp"

#include <mysql.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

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

struct StmtClose {
    void operator()(MYSQL_STMT* statement) const { mysql_stmt_close(statement); }
};
using MySqlStatement = std::unique_ptr<MYSQL_STMT, StmtClose>;

// "Rows matched: 1  Changed: 0  Warnings: 0" after an UPDATE; none otherwise.
std::optional<std::uint64_t> rows_matched(MYSQL* conn) {
    const char* info = mysql_info(conn);
    if (!info) return std::nullopt;
    constexpr std::string_view label = "Rows matched: ";
    const std::string_view text(info);
    if (!text.starts_with(label)) return std::nullopt;
    return std::strtoull(info + label.size(), nullptr, 10);
}

class MySqlTransaction final : public SqlTransaction {
public:
    explicit MySqlTransaction(ConnectionPool<MySqlConnection>::Lease lease) : lease_(std::move(lease)) {}
    ~MySqlTransaction() override {
        // A connection must never go back to the pool inside a transaction.
        if (open_ && mysql_query(conn(), "ROLLBACK") != 0) lease_.discard();
    }

    std::expected<void, std::string> start() {
        if (mysql_query(conn(), "START TRANSACTION") != 0) return std::unexpected(std::string(mysql_error(conn())));
        open_ = true;
        return {};
    }

    std::expected<SqlCount, std::string> execute(std::string_view sql, std::span<const SqlParam> params) override {
        MySqlStatement statement(mysql_stmt_init(conn()));
        if (!statement) return std::unexpected(std::string(mysql_error(conn())));
        auto fail = [&] { return std::unexpected(std::string(mysql_stmt_error(statement.get()))); };
        if (mysql_stmt_prepare(statement.get(), sql.data(), sql.size()) != 0) return fail();
        std::vector<MYSQL_BIND> binds(params.size());
        std::vector<unsigned long> lengths(params.size());
        for (std::size_t i = 0; i < params.size(); ++i) {
            std::memset(&binds[i], 0, sizeof(MYSQL_BIND));
            if (params[i].type == SqlParam::Type::null) {
                binds[i].buffer_type = MYSQL_TYPE_NULL;
                continue;
            }
            lengths[i] = params[i].text.size();
            binds[i].buffer_type = MYSQL_TYPE_STRING;
            binds[i].buffer = const_cast<char*>(params[i].text.data());
            binds[i].buffer_length = lengths[i];
            binds[i].length = &lengths[i];
        }
        if (!binds.empty() && mysql_stmt_bind_param(statement.get(), binds.data()) != 0) return fail();
        if (mysql_stmt_execute(statement.get()) != 0) return fail();
        const auto affected = static_cast<std::uint64_t>(mysql_stmt_affected_rows(statement.get()));
        return SqlCount{affected, rows_matched(conn()).value_or(affected)};
    }

    std::expected<std::vector<SqlTextRow>, std::string> query(std::string_view sql) override {
        if (mysql_real_query(conn(), sql.data(), sql.size()) != 0)
            return std::unexpected(std::string(mysql_error(conn())));
        MySqlResult result(mysql_store_result(conn()));
        if (!result) return std::unexpected(std::string(mysql_error(conn())));
        std::vector<SqlTextRow> rows;
        const unsigned fields = mysql_num_fields(result.get());
        while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
            const unsigned long* sizes = mysql_fetch_lengths(result.get());
            auto& out = rows.emplace_back();
            for (unsigned c = 0; c < fields; ++c) {
                if (row[c])
                    out.emplace_back(std::string(row[c], sizes[c]));
                else
                    out.emplace_back();
            }
        }
        return rows;
    }

    std::expected<void, std::string> commit() override { return end("COMMIT"); }
    std::expected<void, std::string> rollback() override { return end("ROLLBACK"); }

private:
    MYSQL* conn() { return (*lease_).get(); }

    std::expected<void, std::string> end(const char* sql) {
        if (mysql_query(conn(), sql) != 0) return std::unexpected(std::string(mysql_error(conn())));
        open_ = false;
        return {};
    }

    ConnectionPool<MySqlConnection>::Lease lease_;
    bool open_ = false;
};

}  // namespace

struct MySqlPool::Impl {
    Impl(PoolSettings settings, ConnectionPool<MySqlConnection>::Opener open,
         ConnectionPool<MySqlConnection>::Checker check)
        : pool(settings, std::move(open), std::move(check)) {}
    ConnectionPool<MySqlConnection> pool;
};

MySqlPool::MySqlPool(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MySqlPool::~MySqlPool() = default;

std::expected<std::shared_ptr<MySqlPool>, DbError> MySqlPool::connect(const ConnectTarget& target) {
    auto options = std::make_shared<Options>(options_for(target));
    auto impl = std::make_unique<Impl>(
        target.pool, [options] { return open_connection(*options); }, still_alive);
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

std::expected<std::unique_ptr<SqlTransaction>, std::string> MySqlPool::begin() {
    auto lease = impl_->pool.acquire();
    if (!lease) return std::unexpected(std::move(lease.error()));
    auto transaction = std::make_unique<MySqlTransaction>(std::move(*lease));
    if (auto started = transaction->start(); !started) return std::unexpected(std::move(started.error()));
    return transaction;
}

void MySqlPool::close(std::chrono::steady_clock::duration wait) { impl_->pool.close(wait); }

}  // namespace kestrova::db::driver
