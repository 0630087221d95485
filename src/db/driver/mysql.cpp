/*
 * Runs statements on MySQL and MariaDB servers through the C client library, over a pool of
 * connections opened from one shared set of options. MySqlPool lends a connection as a MySqlLease;
 * on_lent and on_lease run the work on it, add the error prefix and discard a connection that was
 * lost. Results are read in one of two ways: text_rows uses the text protocol, and select_on uses
 * a prepared statement with typed buffers. A transaction keeps one lease for its whole life, and
 * cancelling a statement takes a second connection.
 */
#include "db/driver/mysql.hpp"

#include <errmsg.h>
#include <mysql.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>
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
// A statement belongs to its connection. The functions here keep it in a local variable, so it is
// closed before the lease gives the connection back.
struct MySqlStatementClose {
    void operator()(MYSQL_STMT* statement) const { mysql_stmt_close(statement); }
};
using MySqlStatement = std::unique_ptr<MYSQL_STMT, MySqlStatementClose>;

// The types read through a 64-bit integer buffer. YEAR and BIT are not among them, so
// ResultBuffers receives those as strings.
bool is_integer_type(enum_field_types type) {
    return type == MYSQL_TYPE_TINY || type == MYSQL_TYPE_SHORT || type == MYSQL_TYPE_INT24 || type == MYSQL_TYPE_LONG ||
           type == MYSQL_TYPE_LONGLONG;
}

// The receiving buffers of one result row: integers and floating-point
// values arrive as numbers, everything else as the library's text of it.
struct ResultBuffers {
    // These hold raw pointers into the vectors below, which are sized once in the constructor.
    // Growing one of them, or using a copy of this struct, would leave the library writing through
    // addresses that no longer match.
    std::vector<MYSQL_BIND> binds;
    std::vector<long long> integers;
    std::vector<double> doubles;
    std::vector<float> floats;
    std::vector<std::string> texts;
    std::vector<unsigned long> lengths;
    std::vector<my_bool> nulls;
    std::vector<my_bool> errors;

    // Needs fields whose max_length is already filled in, which happens only when the result was
    // stored with STMT_ATTR_UPDATE_MAX_LENGTH on. Until the buffers are no longer fetched into,
    // the object has to stay where it is.
    explicit ResultBuffers(const MYSQL_FIELD* fields, unsigned count)
        : binds(count),
          integers(count),
          doubles(count),
          floats(count),
          texts(count),
          lengths(count),
          nulls(count),
          errors(count) {
        for (unsigned c = 0; c < count; ++c) {
            MYSQL_BIND& bind = binds[c];
            bind.is_null = &nulls[c];
            bind.length = &lengths[c];
            bind.error = &errors[c];
            const auto type = fields[c].type;
            if (is_integer_type(type)) {
                bind.buffer_type = MYSQL_TYPE_LONGLONG;
                bind.buffer = &integers[c];
                // Taken from the column, and read again by select_on to choose between a signed
                // and an unsigned value.
                bind.is_unsigned = (fields[c].flags & UNSIGNED_FLAG) != 0;
            } else if (type == MYSQL_TYPE_FLOAT) {
                bind.buffer_type = MYSQL_TYPE_FLOAT;
                bind.buffer = &floats[c];
            } else if (type == MYSQL_TYPE_DOUBLE) {
                bind.buffer_type = MYSQL_TYPE_DOUBLE;
                bind.buffer = &doubles[c];
            } else {
                // At least 65 bytes: a longest value of 10 gives 65, and one of 200 gives 201. The
                // library may report a max_length smaller than the text it makes of a value, and
                // select_on fetches a value that does not fit a second time.
                texts[c].resize(std::max<unsigned long>(fields[c].max_length, 64) + 1);
                bind.buffer_type = MYSQL_TYPE_STRING;
                bind.buffer = texts[c].data();
                bind.buffer_length = texts[c].size();
            }
        }
    }
};

// The client library's global set-up must run once before threads open connections.
void init_library() {
    // The set-up is not safe to run from two threads at once, so later callers wait here until the
    // first has finished.
    static std::once_flag once;
    std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

// What open_connection needs, already resolved from the target. User and TLS settings keep these
// defaults when the record gives none. The pool shares one constant copy, from which later
// connections and the side connection of cancel are opened.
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
    // Case and underscores are evened out, so "VERIFY_CA" and "verify-ca" are the same mode.
    for (char c : *sslmode)
        mode.push_back(c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (mode == "require" || mode == "required") options.require_tls = true;
    // Verifying without enforcing would let a plain connection pass, so these modes turn on both.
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
    // An empty name counts as none, so the session starts without a default database.
    if (record.database && !record.database->empty()) options.database = record.database;
    apply_tls_mode(options, record.sslmode);
    // The library takes whole seconds, so the wait is rounded up: 1500 ms gives 2. The floor of 1
    // keeps a wait of zero from reaching the library as a timeout of 0.
    const auto wait = std::chrono::ceil<std::chrono::seconds>(target.pool.acquire_timeout).count();
    options.connect_timeout = static_cast<unsigned>(std::max<long long>(wait, 1));
    return options;
}

// The options have to be set between mysql_init and mysql_real_connect, as they take effect while
// connecting. On any failure the unique_ptr closes the handle, and the message is copied out
// before that.
std::expected<MySqlConnection, DbError> open_connection(const Options& options) {
    init_library();
    MySqlConnection conn(mysql_init(nullptr));
    if (!conn) return std::unexpected(DbError::driver("out of memory"));
    MYSQL* raw = conn.get();
    // utf8mb4 covers all of Unicode. MySQL's older "utf8" stops at three bytes per character and
    // would lose emoji, for example.
    mysql_options(raw, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // TIMESTAMP values are converted to the session's time zone when read. Fixing it at UTC makes
    // the same row read alike whatever zone the server uses.
    mysql_options(raw, MYSQL_INIT_COMMAND, "SET time_zone = '+00:00'");
    mysql_options(raw, MYSQL_OPT_CONNECT_TIMEOUT, &options.connect_timeout);
    // The port is always dialled, "localhost" included (the library would take a local socket).
    const unsigned protocol = MYSQL_PROTOCOL_TCP;
    mysql_options(raw, MYSQL_OPT_PROTOCOL, &protocol);
    if (options.require_tls) {
        const my_bool on = 1;
        mysql_options(raw, MYSQL_OPT_SSL_ENFORCE, &on);
        // Set in both directions, so that plain "require" does not depend on the library's default
        // for verification.
        const my_bool verify = options.verify_server ? 1 : 0;
        mysql_options(raw, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
    }
    // A null pointer means no password was given, and for the database that none is selected.
    const char* password = options.password ? options.password->c_str() : nullptr;
    const char* database = options.database ? options.database->c_str() : nullptr;
    if (!mysql_real_connect(raw, options.host.c_str(), options.user.c_str(), password, database, options.port, nullptr,
                            0))
        return std::unexpected(DbError::driver(mysql_error(raw)));
    // The library falls back to plain text when the server offers no TLS.
    if (options.require_tls && !mysql_get_ssl_cipher(raw))
        return std::unexpected(DbError::driver("TLS is required, but the server does not support it"));
    return conn;
}

// Handed to the pool as its test of a connection. The ping is a round trip to the server, not a
// look at local state.
bool still_alive(MySqlConnection& conn) { return mysql_ping(conn.get()) == 0; }

// "Rows matched: 1  Changed: 0  Warnings: 0" after an UPDATE; none otherwise.
std::optional<std::uint64_t> rows_matched(MYSQL* conn) {
    const char* info = mysql_info(conn);
    if (!info) return std::nullopt;
    constexpr std::string_view label = "Rows matched: ";
    const std::string_view text(info);
    if (!text.starts_with(label)) return std::nullopt;
    // Parsing starts after the label and stops at the first character that is no digit, so the
    // line above gives 1.
    return std::strtoull(info + label.size(), nullptr, 10);
}

// Runs one statement in the text protocol and reads every cell as its bytes;
// a statement without a result set answers no columns.
std::expected<MySqlTextRows, std::string> text_rows(MYSQL* conn, std::string_view sql) {
    // The length is passed along, so the text needs no terminator, and a string_view will do.
    if (mysql_real_query(conn, sql.data(), sql.size()) != 0) return std::unexpected(std::string(mysql_error(conn)));
    MySqlTextRows out;
    MySqlResult result(mysql_store_result(conn));
    if (!result) {
        // A null result has two meanings: with a field count of 0 the statement simply returns no
        // rows, while any other count means that a result was due and could not be read.
        if (mysql_field_count(conn) != 0) return std::unexpected(std::string(mysql_error(conn)));
        return out;
    }
    const unsigned columns = mysql_num_fields(result.get());
    const MYSQL_FIELD* fields = mysql_fetch_fields(result.get());
    for (unsigned c = 0; c < columns; ++c) out.columns.emplace_back(fields[c].name, fields[c].name_length);
    while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
        // The lengths belong to the row just fetched and must be read again for the next one. They
        // are needed because a cell may contain zero bytes.
        const unsigned long* lengths = mysql_fetch_lengths(result.get());
        auto& cells = out.rows.emplace_back();
        for (unsigned c = 0; c < columns; ++c) {
            // SQL NULL becomes an empty optional, which stays distinct from an empty string.
            if (row[c])
                cells.emplace_back(std::string(row[c], lengths[c]));
            else
                cells.emplace_back();
        }
    }
    return out;
}

// Keeps one leased connection from START TRANSACTION to the end, because a transaction exists only
// on the connection that began it. open_ tells whether the destructor still has something to roll
// back. The destructor's body runs before lease_ is destroyed, so the rollback comes before the
// connection is returned.
class MySqlTransaction final : public SqlTransaction {
public:
    explicit MySqlTransaction(MySqlLease lease) : lease_(std::move(lease)) {}
    ~MySqlTransaction() override {
        // A connection must never go back to the pool inside a transaction.
        if (open_ && mysql_query(conn(), "ROLLBACK") != 0) lease_.discard();
    }

    std::expected<void, DbError> start() {
        if (mysql_query(conn(), "START TRANSACTION") != 0) return std::unexpected(DbError::driver(mysql_error(conn())));
        // Set only after the server agreed. If the start fails, the destructor sends no ROLLBACK.
        open_ = true;
        return {};
    }

    // Prepares the statement, binds the parameters as text and leaves it to the server to convert
    // them to the column types. A null parameter carries only its type.
    std::expected<SqlCount, DbError> execute(std::string_view sql, std::span<const SqlParam> params) override {
        MySqlStatement statement(mysql_stmt_init(conn()));
        if (!statement) return std::unexpected(DbError::driver(mysql_error(conn())));
        auto fail = [&] { return std::unexpected(DbError::driver(mysql_stmt_error(statement.get()))); };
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
            // The library only reads a parameter buffer, so the const_cast changes nothing. The
            // caller's text has to stay alive until the execute below.
            binds[i].buffer = const_cast<char*>(params[i].text.data());
            binds[i].buffer_length = lengths[i];
            binds[i].length = &lengths[i];
        }
        if (!binds.empty() && mysql_stmt_bind_param(statement.get(), binds.data()) != 0) return fail();
        if (mysql_stmt_execute(statement.get()) != 0) return fail();
        const auto affected = static_cast<std::uint64_t>(mysql_stmt_affected_rows(statement.get()));
        // Affected counts changed rows, while matched comes from the server's info line when there
        // is one. An UPDATE that sets a row to the values it already has gives {0, 1}; a DELETE of
        // three rows has no such line and gives {3, 3}.
        return SqlCount{affected, rows_matched(conn()).value_or(affected)};
    }

    std::expected<std::vector<SqlTextRow>, DbError> query(std::string_view sql) override {
        auto read = text_rows(conn(), sql);
        if (!read) return std::unexpected(DbError::driver(std::move(read.error())));
        // Every result set has a column: none means the statement had no rows to give.
        if (read->columns.empty()) return std::unexpected(DbError::driver(mysql_error(conn())));
        return std::move(read->rows);
    }

    std::expected<void, DbError> commit() override { return end("COMMIT"); }
    std::expected<void, DbError> rollback() override { return end("ROLLBACK"); }

private:
    MYSQL* conn() { return lease_.get(); }

    // open_ is cleared only on success. After a failed COMMIT the destructor still tries a
    // rollback, and discards the connection if that fails too.
    std::expected<void, DbError> end(const char* sql) {
        if (mysql_query(conn(), sql) != 0) return std::unexpected(DbError::driver(mysql_error(conn())));
        open_ = false;
        return {};
    }

    MySqlLease lease_;
    bool open_ = false;
};

// Runs one statement with its parameters bound in order and collects every
// row: integers and floating-point values as numbers, the rest as bytes.
std::expected<Rows, std::string> select_on(MYSQL* conn, std::string_view sql, const std::vector<Param>& params) {
    MySqlStatement statement(mysql_stmt_init(conn));
    if (!statement) return std::unexpected(std::string(mysql_error(conn)));
    MYSQL_STMT* stmt = statement.get();
    auto fail = [&] { return std::unexpected(std::string(mysql_stmt_error(stmt))); };
    if (mysql_stmt_prepare(stmt, sql.data(), sql.size()) != 0) return fail();

    std::vector<MYSQL_BIND> binds(params.size());
    // The bound values live in these vectors, one slot per parameter whatever its type. They are
    // sized up front so that the addresses put into binds stay valid until the statement has run.
    std::vector<long long> integers(params.size());
    std::vector<double> doubles(params.size());
    std::vector<unsigned long> lengths(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (const auto* n = std::get_if<std::int64_t>(&params[i])) {
            integers[i] = *n;
            binds[i].buffer_type = MYSQL_TYPE_LONGLONG;
            binds[i].buffer = &integers[i];
        } else if (const auto* d = std::get_if<double>(&params[i])) {
            doubles[i] = *d;
            binds[i].buffer_type = MYSQL_TYPE_DOUBLE;
            binds[i].buffer = &doubles[i];
        } else {
            const auto& text = std::get<std::string>(params[i]);
            lengths[i] = text.size();
            binds[i].buffer_type = MYSQL_TYPE_STRING;
            binds[i].buffer = const_cast<char*>(text.data());
            binds[i].buffer_length = text.size();
            binds[i].length = &lengths[i];
        }
    }
    if (!binds.empty() && mysql_stmt_bind_param(stmt, binds.data()) != 0) return fail();
    const my_bool update_max_length = 1;
    // Makes mysql_stmt_store_result compute the longest value of each column, from which
    // ResultBuffers sizes its text buffers. It has to be set before the result is stored.
    mysql_stmt_attr_set(stmt, STMT_ATTR_UPDATE_MAX_LENGTH, &update_max_length);
    if (mysql_stmt_execute(stmt) != 0) return fail();
    Rows rows;
    // A statement that yields no result set, such as an UPDATE, succeeds with no columns and no
    // rows.
    if (mysql_stmt_field_count(stmt) == 0) return rows;
    // Brings the whole result to the client, and must come before the metadata is read, since
    // max_length is filled in here. Large results therefore take memory twice for a while: in the
    // library and in rows.
    if (mysql_stmt_store_result(stmt) != 0) return fail();
    MySqlResult meta(mysql_stmt_result_metadata(stmt));
    if (!meta) return fail();
    const unsigned count = mysql_num_fields(meta.get());
    const MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());
    for (unsigned c = 0; c < count; ++c)
        rows.columns.push_back(Column{std::string(fields[c].name, fields[c].name_length),
                                      static_cast<std::uint32_t>(fields[c].type), fields[c].flags, fields[c].charsetnr,
                                      fields[c].length});
    // Built after storing the result and bound before the first fetch. Each fetch then overwrites
    // the same buffers, so the loop copies values out before it goes on.
    ResultBuffers buffers(fields, count);
    if (mysql_stmt_bind_result(stmt, buffers.binds.data()) != 0) return fail();
    while (true) {
        const int fetched = mysql_stmt_fetch(stmt);
        if (fetched == MYSQL_NO_DATA) break;
        // 1 is the library's failure code. A truncated value has a code of its own and is let
        // through, as the length test below deals with it.
        if (fetched == 1) return fail();
        auto& row = rows.rows.emplace_back();
        row.reserve(count);
        for (unsigned c = 0; c < count; ++c) {
            const MYSQL_BIND& bind = buffers.binds[c];
            // Tested first, because for a NULL the value buffer is not filled and may still hold
            // the previous row's value.
            if (buffers.nulls[c]) {
                row.emplace_back(std::monostate{});
            } else if (bind.buffer_type == MYSQL_TYPE_LONGLONG) {
                // The buffer is a signed 64-bit slot in either case. For an unsigned column the
                // cast restores the value: bits that read as -1 become 18446744073709551615.
                if (bind.is_unsigned)
                    row.emplace_back(static_cast<std::uint64_t>(buffers.integers[c]));
                else
                    row.emplace_back(static_cast<std::int64_t>(buffers.integers[c]));
            } else if (bind.buffer_type == MYSQL_TYPE_FLOAT) {
                // Widening is exact, so it shows the stored float as it is: 0.1 in a FLOAT column
                // becomes about 0.10000000149.
                row.emplace_back(static_cast<double>(buffers.floats[c]));
            } else if (bind.buffer_type == MYSQL_TYPE_DOUBLE) {
                row.emplace_back(buffers.doubles[c]);
            } else if (buffers.lengths[c] <= bind.buffer_length) {
                row.emplace_back(std::string(buffers.texts[c].data(), buffers.lengths[c]));
            } else {
                // Longer than the buffer: read the whole value into one of its size.
                std::string whole(buffers.lengths[c], '\0');
                MYSQL_BIND full{};
                unsigned long length = 0;
                full.buffer_type = MYSQL_TYPE_STRING;
                full.buffer = whole.data();
                full.buffer_length = whole.size();
                full.length = &length;
                // Fetches this one column of the current row again, from offset 0. The lengths
                // entry holds the full size even when the value was cut, so the new buffer fits
                // it.
                if (mysql_stmt_fetch_column(stmt, &full, c, 0) != 0) return fail();
                whole.resize(std::min<unsigned long>(length, whole.size()));
                row.emplace_back(std::move(whole));
            }
        }
    }
    return rows;
}

// The two codes for a broken connection: lost during a query, or already gone when the query was
// sent. Other errors, such as a syntax error, leave the connection usable.
bool lost(unsigned error) { return error == CR_SERVER_LOST || error == CR_SERVER_GONE_ERROR; }

// Runs `work` on the leased connection; the work's own text becomes a driver
// error after `prefix`, and a connection the work lost is never lent again.
template <class Work, class T = typename std::invoke_result_t<Work&, MYSQL*>::value_type>
std::expected<T, DbError> on_lease(MySqlLease& lease, std::string_view prefix, Work work) {
    // The work has closed its statements and results by the time it returns, so the connection can
    // be discarded afterwards. Its error is already a string of its own and does not depend on the
    // connection.
    auto done = work(lease.get());
    if (lost(mysql_errno(lease.get()))) lease.discard();
    if (!done) return std::unexpected(DbError::driver(std::string(prefix) + done.error()));
    return std::move(*done);
}

// The same on a connection lent for it; a failure to lend is a driver error after `prefix`.
template <class Work, class T = typename std::invoke_result_t<Work&, MYSQL*>::value_type>
std::expected<T, DbError> on_lent(MySqlPool& pool, std::string_view prefix, Work work) {
    // The lease is local, so the connection goes back to the pool when this returns, after the
    // work's result has been moved out.
    auto lease = pool.lease();
    if (!lease) return std::unexpected(DbError::driver(std::string(prefix) + lease.error().text));
    return on_lease(*lease, prefix, std::move(work));
}

}  // namespace

// The opener given to the pool captures its own share of the options, so they live as long as
// something can still open a connection with them.
struct MySqlPool::Impl {
    Impl(PoolSettings settings, std::shared_ptr<const Options> options)
        : options(options),
          pool(
              settings, [options] { return open_connection(*options); }, still_alive) {}
    std::shared_ptr<const Options> options;
    ConnectionPool<MySqlConnection> pool;
};

// The thread id is read once, while the connection is idle, so that cancel does not have to touch
// a connection that another thread is using. Members are initialised in the order they are
// declared: lease has to stay before thread_id, whose initialiser reads the member through this->,
// as the parameter of the same name has been moved from.
struct MySqlLease::Impl {
    Impl(ConnectionPool<MySqlConnection>::Lease lease, std::shared_ptr<const Options> options)
        : lease(std::move(lease)), options(std::move(options)), thread_id(mysql_thread_id(this->lease->get())) {}
    ConnectionPool<MySqlConnection>::Lease lease;
    std::shared_ptr<const Options> options;
    unsigned long thread_id;
};

// These members are defined here because unique_ptr needs the complete Impl to destroy it.
MySqlLease::MySqlLease(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MySqlLease::MySqlLease(MySqlLease&&) noexcept = default;
MySqlLease& MySqlLease::operator=(MySqlLease&&) noexcept = default;
MySqlLease::~MySqlLease() = default;
st_mysql* MySqlLease::get() const { return impl_->lease->get(); }
void MySqlLease::discard() { impl_->lease.discard(); }
std::expected<Rows, DbError> MySqlLease::select(std::string_view sql, const std::vector<Param>& params) {
    return on_lease(*this, "", [&](MYSQL* conn) { return select_on(conn, sql, params); });
}
// The leased connection is busy with its statement and cannot carry another command, so a second
// one is opened with the same options. For thread 42 it sends KILL QUERY 42, which ends the
// running statement but keeps that session. This is an attempt only: a failure to connect or to
// kill is not reported, and the call blocks while connecting.
void MySqlLease::cancel() const {
    auto side = open_connection(*impl_->options);
    if (!side) return;
    const std::string kill = "KILL QUERY " + std::to_string(impl_->thread_id);
    mysql_real_query(side->get(), kill.data(), kill.size());
}

std::expected<MySqlLease, DbError> MySqlPool::lease() {
    auto lease = impl_->pool.acquire();
    if (!lease) return std::unexpected(std::move(lease.error()));
    return MySqlLease(std::make_unique<MySqlLease::Impl>(std::move(*lease), impl_->options));
}

MySqlPool::MySqlPool(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MySqlPool::~MySqlPool() = default;

// Opens one connection straight away, so a wrong host, password or TLS setting is reported here
// and not by the first query.
std::expected<std::shared_ptr<MySqlPool>, DbError> MySqlPool::connect(const ConnectTarget& target) {
    auto impl = std::make_unique<Impl>(target.pool, std::make_shared<const Options>(options_for(target)));
    if (auto first = impl->pool.open_first(); !first)
        return std::unexpected(DbError::driver("mysql connect: " + first.error().text));
    return std::shared_ptr<MySqlPool>(new MySqlPool(std::move(impl)));
}

std::expected<std::string, DbError> MySqlPool::server_version() {
    return on_lent(*this, "mysql test: ", [](MYSQL* conn) -> std::expected<std::string, std::string> {
        if (mysql_query(conn, "SELECT VERSION()") != 0) return std::unexpected(std::string(mysql_error(conn)));
        MySqlResult result(mysql_store_result(conn));
        if (!result) return std::unexpected(std::string(mysql_error(conn)));
        MYSQL_ROW row = mysql_fetch_row(result.get());
        // Guards both the missing row and a NULL cell, as the string below is built from the
        // pointer.
        if (!row || !row[0]) return std::unexpected(std::string("no rows returned"));
        return std::string(row[0], mysql_fetch_lengths(result.get())[0]);
    });
}

std::expected<MySqlTextRows, DbError> MySqlPool::query_text(const std::string& sql) {
    return on_lent(*this, "", [&](MYSQL* conn) { return text_rows(conn, sql); });
}

std::expected<Rows, DbError> MySqlPool::select(std::string_view sql, const std::vector<Param>& params) {
    return on_lent(*this, "", [&](MYSQL* conn) { return select_on(conn, sql, params); });
}

// The lease moves into the transaction before it starts. If the start fails, the transaction is
// destroyed on return and its lease ends with it. On success the connection stays out of the pool
// until the caller destroys the transaction, even after a commit.
std::expected<std::unique_ptr<SqlTransaction>, DbError> MySqlPool::begin() {
    auto lease = this->lease();
    if (!lease) return std::unexpected(std::move(lease.error()));
    auto transaction = std::make_unique<MySqlTransaction>(std::move(*lease));
    if (auto started = transaction->start(); !started) return std::unexpected(std::move(started.error()));
    return transaction;
}

void MySqlPool::close(std::chrono::steady_clock::duration wait) { impl_->pool.close(wait); }

}  // namespace kestrova::db::driver
