/*
 * Collects a dashboard snapshot from whichever engine a DbHandle holds, and ends one session or
 * operation on it. collect_stats and kill_on_handle visit the variant and pass control to that
 * engine's code; a snapshot is one JSON object whose "kind" names the engine. Driver calls run
 * directly on the calling thread, and since the client libraries block, callers belong on the
 * blocking pool. Nothing is kept between calls.
 */
#include "db/dashboard/stats.hpp"

#include <charconv>
#include <string>
#include <vector>

#include "db/dashboard/client_list.hpp"
#include "db/driver/mongo.hpp"
#include "db/driver/mysql.hpp"
#include "db/driver/postgres.hpp"
#include "db/driver/redis.hpp"
#include "db/driver/sqlite.hpp"
#include "db/redis_browser/conversions.hpp"
#include "platform/time.hpp"
#include "util/overloaded.hpp"

namespace kestrova::db::dashboard {

namespace {

using nlohmann::ordered_json;
using Cell = std::optional<std::string>;

using util::Overloaded;

// PostgreSQL binary integers are big-endian.
template <class T>
std::optional<T> big_endian(const Cell& cell) {
    // A NULL cell and one of the wrong width both give nothing, so a four-byte integer is not
    // misread as an eight-byte one.
    if (!cell || cell->size() != sizeof(T)) return std::nullopt;
    // Built unsigned so that shifting into the top bit is well defined; the final cast restores
    // the sign. The bytes 00 00 04 D2 give 1234, and FF FF FF FF gives -1.
    std::make_unsigned_t<T> value = 0;
    for (unsigned char byte : *cell) value = static_cast<std::make_unsigned_t<T>>((value << 8) | byte);
    return static_cast<T>(value);
}

// A NULL column becomes JSON null, which keeps it apart from an empty text.
ordered_json optional_text(const Cell& cell) { return cell ? ordered_json(*cell) : ordered_json(nullptr); }

// A timestamp with time zone: microseconds since 2000-01-01 UTC.
ordered_json timestamp_text(const Cell& cell) {
    auto micros = big_endian<std::int64_t>(cell);
    if (!micros) return nullptr;
    // Seconds from 1970-01-01 to 2000-01-01: 10957 days of 86400.
    constexpr std::int64_t epoch_2000 = 946684800;
    std::int64_t seconds = *micros / 1'000'000;
    std::int64_t rest = *micros % 1'000'000;
    // Division truncates toward zero, so a time before 2000 can leave a negative remainder. For -1
    // microsecond this borrows one second: rest becomes 999999 and seconds -1, which is 1999-12-31
    // 23:59:59.999999.
    if (rest < 0) {
        rest += 1'000'000;
        --seconds;
    }
    seconds += epoch_2000;
    // The seconds are passed on unsigned, so a time before 1970 would wrap to a huge value.
    // PostgreSQL's -infinity, the smallest int64, ends here as well.
    if (seconds < 0) return nullptr;
    return platform::nanos_to_rfc3339(static_cast<std::uint64_t>(seconds), static_cast<std::uint32_t>(rest * 1000));
}

// A success guarantees at least one row and one column, so callers may read rows[0][0] without a
// check; the cell itself can still be NULL.
std::expected<driver::PgBinaryRows, DbError> first_row_of(driver::PostgresPool& pool, const std::string& sql) {
    auto rows = pool.query_binary(sql, {});
    if (!rows) return rows;
    if (rows->rows.empty() || rows->types.empty()) return std::unexpected(DbError::driver("no rows returned"));
    return rows;
}

std::expected<ordered_json, DbError> postgres_stats(driver::PostgresPool& pool) {
    auto version = first_row_of(pool, "SELECT version()");
    if (!version) return std::unexpected(std::move(version.error()));
    auto size = first_row_of(pool, "SELECT pg_database_size(current_database())");
    if (!size) return std::unexpected(std::move(size.error()));
    // The loop below reads cells by position, so the selected columns must stay in step with the
    // indexes 0 to 5. At most 200 sessions come back, the oldest query start first.
    auto activity = pool.query_binary(
        "SELECT pid, usename, application_name, query, state, query_start FROM pg_stat_activity WHERE state IS NOT "
        "NULL ORDER BY query_start NULLS LAST LIMIT 200",
        {});
    if (!activity) return std::unexpected(std::move(activity.error()));
    ordered_json sessions = ordered_json::array();
    for (const auto& row : activity->rows) {
        auto pid = big_endian<std::int32_t>(row.at(0));
        // The pid is the one column that must decode: a bad one fails the whole snapshot, while
        // the other columns turn to null.
        if (!pid) return std::unexpected(DbError::driver("error occurred while decoding column \"pid\""));
        ordered_json entry = ordered_json::object();
        entry["pid"] = *pid;
        // PostgreSQL sends text columns as the same bytes in binary format as in text format, so
        // these cells are copied without decoding.
        entry["user"] = optional_text(row.at(1));
        entry["application"] = optional_text(row.at(2));
        entry["query"] = optional_text(row.at(3));
        entry["state"] = optional_text(row.at(4));
        entry["queryStart"] = timestamp_text(row.at(5));
        sessions.push_back(std::move(entry));
    }
    const Cell& version_cell = version->rows[0][0];
    ordered_json stats = ordered_json::object();
    stats["kind"] = "postgres";
    stats["version"] = version_cell.value_or("");
    const Cell& size_cell = size->rows[0][0];
    // A NULL size stays null, while a cell that is not eight bytes wide is reported as 0.
    stats["databaseSize"] = size_cell ? ordered_json(big_endian<std::int64_t>(size_cell).value_or(0)) : nullptr;
    stats["activeSessions"] = std::move(sessions);
    return stats;
}

// The whole text must be a number: from_chars stops at the first other character, and the end
// check then refuses "12ms". A value outside the int64 range gives nothing either.
std::optional<std::int64_t> integer_text(std::string_view text) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::expected<ordered_json, DbError> mysql_stats(driver::MySqlPool& pool) {
    auto version = pool.query_text("SELECT VERSION()");
    if (!version) return std::unexpected(std::move(version.error()));
    // Guards the rows[0][0] read near the end of the function.
    if (version->rows.empty() || version->rows[0].empty()) return std::unexpected(DbError::driver("no rows returned"));
    auto processes = pool.query_text("SHOW PROCESSLIST");
    if (!processes) return std::unexpected(std::move(processes.error()));
    // Columns are found by exact, case-sensitive name, so extra columns or another order do no
    // harm. An absent name makes that field null in each entry.
    auto column = [&](std::string_view name) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < processes->columns.size(); ++i)
            if (processes->columns[i] == name) return i;
        return std::nullopt;
    };
    auto text_of = [&](const std::vector<Cell>& row, std::string_view name) -> ordered_json {
        auto at = column(name);
        return at ? optional_text(row[*at]) : ordered_json(nullptr);
    };
    // Null covers three cases: no such column, a NULL cell, and a text that is not wholly an
    // integer.
    auto integer_of = [&](const std::vector<Cell>& row, std::string_view name) -> ordered_json {
        auto at = column(name);
        if (!at || !row[*at]) return nullptr;
        auto value = integer_text(*row[*at]);
        return value ? ordered_json(*value) : ordered_json(nullptr);
    };
    ordered_json list = ordered_json::array();
    for (const auto& row : processes->rows) {
        ordered_json entry = ordered_json::object();
        entry["id"] = integer_of(row, "Id");
        entry["user"] = text_of(row, "User");
        entry["host"] = text_of(row, "Host");
        entry["db"] = text_of(row, "db");
        entry["command"] = text_of(row, "Command");
        entry["time"] = integer_of(row, "Time");
        entry["state"] = text_of(row, "State");
        entry["info"] = text_of(row, "Info");
        list.push_back(std::move(entry));
    }
    ordered_json stats = ordered_json::object();
    stats["kind"] = "mysql";
    stats["version"] = version->rows[0][0].value_or("");
    // Must come before the next line, whose move takes the entries out of list. The figure is the
    // number of rows listed, not a counter read from the server.
    stats["threadsConnected"] = list.size();
    stats["processList"] = std::move(list);
    return stats;
}

std::expected<ordered_json, DbError> mongo_stats(driver::MongoClient& client) {
    // Written as MongoDB extended JSON, where $numberInt makes the 1 a 32-bit integer.
    auto status = client.run_admin_command(R"({"serverStatus": {"$numberInt": "1"}})");
    if (!status) return std::unexpected(DbError::driver("serverStatus: " + status.error().text));
    // With exceptions turned off, unparsable text gives a discarded value; is_object is false for
    // it, so the version becomes null and nothing is thrown.
    const auto status_doc = ordered_json::parse(*status, nullptr, false);
    ordered_json stats = ordered_json::object();
    stats["kind"] = "mongo";
    // contains must come before the lookup: on a const object, operator[] with a missing key is
    // undefined behaviour.
    stats["version"] = status_doc.is_object() && status_doc.contains("version") && status_doc["version"].is_string()
                           ? status_doc["version"]
                           : ordered_json(nullptr);
    ordered_json operations = ordered_json::array();
    // Optional, unlike serverStatus: if the command fails or its reply has no "inprog" array, the
    // list stays empty and the rest is still returned.
    if (auto current = client.run_admin_command(R"({"currentOp": {"$numberInt": "1"}, "$all": true})")) {
        auto doc = ordered_json::parse(*current, nullptr, false);
        if (doc.is_object() && doc.contains("inprog") && doc["inprog"].is_array())
            operations = std::move(doc["inprog"]);
    }
    stats["currentOps"] = std::move(operations);
    return stats;
}

// A reply without a text form counts as empty text.
std::string lenient_text(const driver::RedisValue& value) { return redis_browser::to_text(value).value_or(""); }

// Both commands must succeed; a failure of either is reported under its command's name and drops
// what was already read. A reply without a text form is no failure: through lenient_text it ends
// as an empty object or array.
std::expected<ordered_json, DbError> redis_stats(driver::RedisClient& client) {
    const std::vector<std::string> info_command{"INFO"};
    auto info = client.command(info_command);
    if (!info) return std::unexpected(DbError::driver("INFO: " + info.error().describe()));
    const std::vector<std::string> list_command{"CLIENT", "LIST"};
    auto clients = client.command(list_command);
    if (!clients) return std::unexpected(DbError::driver("CLIENT LIST: " + clients.error().describe()));
    ordered_json stats = ordered_json::object();
    stats["kind"] = "redis";
    stats["info"] = parse_info(lenient_text(*info));
    stats["clientList"] = parse_client_list(lenient_text(*clients));
    return stats;
}

// One optional sign ("-" only for signed types), then digits only, within T's range.
template <class T>
std::optional<T> parse_id(std::string_view text) {
    // from_chars accepts no leading "+", so it is taken off by hand. A "-" after it is refused:
    // "+-5" leaves "-5", minus stays false and the digit test below fails.
    const bool plus = !text.empty() && text.front() == '+';
    if (plus) text.remove_prefix(1);
    const bool minus = !plus && !text.empty() && text.front() == '-';
    if (minus && !std::is_signed_v<T>) return std::nullopt;
    const std::string_view digits = minus ? text.substr(1) : text;
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    T value{};
    // Parses text rather than digits so that the minus sign counts. For a 32-bit id, "2147483648"
    // fails on range and "12 " fails on the end check.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Reduces a result to success or failure and puts the command's name before the error text. The
// content is dropped, so a row holding false from pg_terminate_backend still counts as success.
template <class T>
std::expected<void, DbError> ignore_answer(const std::expected<T, DbError>& result, std::string_view prefix) {
    if (!result) return std::unexpected(DbError::driver(std::string(prefix) + result.error().text));
    return {};
}

// The reverse of big_endian for 32 bits: 1234 becomes 00 00 04 D2. The braces build a string of
// exactly four chars, so zero bytes do not cut it short.
std::string int4_bytes(std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    return {static_cast<char>(bits >> 24), static_cast<char>(bits >> 16), static_cast<char>(bits >> 8),
            static_cast<char>(bits)};
}

}  // namespace

// The handle must hold a live engine: the pointer is dereferenced without a check, and a
// DbHandle{} such as close_handle leaves in its own copy holds none.
std::expected<ordered_json, DbError> collect_stats(const DbHandle& handle) {
    return std::visit(Overloaded{
                          [](const std::shared_ptr<driver::PostgresPool>& pool) { return postgres_stats(*pool); },
                          [](const std::shared_ptr<driver::MySqlPool>& pool) { return mysql_stats(*pool); },
                          [](const std::shared_ptr<driver::SqlitePool>&) -> std::expected<ordered_json, DbError> {
                              // The double braces matter: one key and value pair inside the outer
                              // list makes an object, while single braces would make an array of
                              // two strings.
                              return ordered_json{{"kind", "sqlite"}};
                          },
                          [](const std::shared_ptr<driver::MongoClient>& client) { return mongo_stats(*client); },
                          [](const std::shared_ptr<driver::RedisClient>& client) { return redis_stats(*client); },
                      },
                      handle);
}

// Where the engine has sessions, session_id is first parsed to a number and only text or bytes
// rebuilt from that number are sent, so "+42" goes out as 42. A text that does not parse is an
// invalid-input error; a failed command is a driver error.
std::expected<void, DbError> kill_on_handle(const DbHandle& handle, std::string_view session_id) {
    return std::visit(
        Overloaded{
            [&](const std::shared_ptr<driver::PostgresPool>& pool) -> std::expected<void, DbError> {
                auto pid = parse_id<std::int32_t>(session_id);
                if (!pid) return std::unexpected(DbError::invalid_input("postgres session id must be an integer"));
                // Bound as a binary parameter, so the pid must be four bytes wide with the highest
                // byte first.
                const std::vector<driver::PgParam> params{{23, int4_bytes(*pid)}};
                return ignore_answer(pool->query_binary("SELECT pg_terminate_backend($1)", params),
                                     "pg_terminate_backend: ");
            },
            [&](const std::shared_ptr<driver::MySqlPool>& pool) -> std::expected<void, DbError> {
                // Read as unsigned, so parse_id refuses a "-" here, unlike for the other engines.
                auto id = parse_id<std::uint64_t>(session_id);
                if (!id) return std::unexpected(DbError::invalid_input("mysql session id must be an integer"));
                // The id becomes part of the statement text, where std::to_string puts nothing but
                // digits.
                return ignore_answer(pool->query_text("KILL " + std::to_string(*id)), "KILL: ");
            },
            [](const std::shared_ptr<driver::SqlitePool>&) -> std::expected<void, DbError> {
                return std::unexpected(DbError::driver("SQLite has no sessions to kill"));
            },
            [&](const std::shared_ptr<driver::MongoClient>& client) -> std::expected<void, DbError> {
                auto opid = parse_id<std::int64_t>(session_id);
                if (!opid) return std::unexpected(DbError::invalid_input("mongo opid must be an integer"));
                // $numberLong carries its value as a string, hence the quotes around the number:
                // id 42 gives "op": {"$numberLong": "42"}.
                const std::string command = R"({"killOp": {"$numberInt": "1"}, "op": {"$numberLong": ")" +
                                            std::to_string(*opid) + R"("}})";
                return ignore_answer(client->run_admin_command(command), "killOp: ");
            },
            [&](const std::shared_ptr<driver::RedisClient>& client) -> std::expected<void, DbError> {
                auto id = parse_id<std::int64_t>(session_id);
                if (!id) return std::unexpected(DbError::invalid_input("redis client id must be an integer"));
                // The command is a list of separate arguments, so the number is turned back into
                // text; with ID, CLIENT KILL picks the client by its id rather than its address.
                const std::vector<std::string> command{"CLIENT", "KILL", "ID", std::to_string(*id)};
                auto reply = client->command(command);
                if (!reply) return std::unexpected(DbError::driver("CLIENT KILL: " + reply.error().describe()));
                return {};
            },
        },
        handle);
}

}  // namespace kestrova::db::dashboard
