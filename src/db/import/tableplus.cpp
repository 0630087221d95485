/*
 * Reads connections out of an SQLite file whose tables are not known beforehand. read_connections
 * opens the store, collects the table names and hands those not filtered out to read_table, which
 * checks the columns, turns each row into a map of texts and picks the fields by candidate names.
 * A table that cannot be prepared or has no telling column adds nothing. A column name or cell
 * text that is not UTF-8 ends the whole read with an error, and the connections found before it
 * are dropped.
 */
#include "db/import/tableplus.hpp"

#include <sqlite3.h>

#include <charconv>
#include <cmath>

#include "db/import/common.hpp"
#include "db/import/discovered.hpp"
#include "util/ascii_text.hpp"
#include "util/utf8.hpp"

namespace kestrova::db::import::tableplus {

namespace {

struct StatementFinalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalize>;

constexpr int row_limit = 200;

// A store whose names or texts are not UTF-8 fails the whole read.
struct NotUtf8 {};

std::optional<Statement> prepare(sqlite3* db, const std::string& sql, std::string& error) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
        // Copied at once, because a later call on the same connection may replace SQLite's
        // message.
        error = sqlite3_errmsg(db);
        return std::nullopt;
    }
    return Statement(raw);
}

// The shortest text that reads back as the same double, never with an exponent.
std::string real_text(double value) {
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Fixed notation can be long: the largest double takes 309 digits, and 5e-324 takes 326
    // characters ("0.", 323 zeros and the 5). 400 bytes hold either with a sign.
    char buffer[400];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr;
    return std::string(buffer, end);
}

std::expected<std::string, NotUtf8> cell_text(sqlite3_stmt* statement, int column) {
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER: return std::to_string(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT: return real_text(sqlite3_column_double(statement, column));
    case SQLITE_TEXT: {
        // The text is fetched before its byte count, so that the count belongs to the UTF-8 form
        // that was just returned.
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        std::string text(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
        if (!utf8::is_valid(text)) return std::unexpected(NotUtf8{});
        return text;
    }
    default:  // NULL and BLOB
        // pick_field passes over empty texts, so a NULL or BLOB cell lets the next candidate
        // column supply the value.
        return std::string();
    }
}

// Looks for the words anywhere in the name and ignores ASCII case, so a table called UserPasswords
// is left out before any SELECT names it.
bool names_secrets(std::string_view table) {
    const std::string lower = ascii_lower(table);
    for (std::string_view word : {"password", "secret", "credential"})
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

// Doubles each quote inside the name: a"b becomes "a""b". Without this, a table name holding a
// quote would end the identifier early in read_table's SELECT.
std::string quoted_identifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

// MariaDB entries become the mysql driver. A text outside this list gives nullopt, and read_table
// then skips the row.
std::optional<DbDriver> driver_of(const std::string& text) {
    const std::string name = ascii_lower(text);
    if (name == "mysql" || name == "mariadb") return DbDriver::mysql;
    if (name == "postgres" || name == "postgresql") return DbDriver::postgres;
    if (name == "sqlite") return DbDriver::sqlite;
    if (name == "mongo" || name == "mongodb") return DbDriver::mongo;
    if (name == "redis") return DbDriver::redis;
    return std::nullopt;
}

std::vector<std::string> table_names(sqlite3_stmt* statement) {
    std::vector<std::string> names;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        if (sqlite3_column_type(statement, 0) != SQLITE_TEXT) continue;
        // A table name that is not valid UTF-8 is dropped and its table goes unread; unlike a
        // column name, it does not fail the read.
        auto name = cell_text(statement, 0);
        if (name) names.push_back(std::move(*name));
    }
    return names;
}

// The connections of one table; an unqualified or unpreparable table gives none.
std::expected<void, NotUtf8> read_table(sqlite3* db, const std::string& table,
                                        std::vector<DiscoveredConnection>& found) {
    std::string error;
    auto statement = prepare(db, "SELECT * FROM " + quoted_identifier(table) + " LIMIT " + std::to_string(row_limit),
                             error);
    if (!statement) return {};
    std::vector<std::string> columns;
    bool qualifies = false;
    for (int c = 0; c < sqlite3_column_count(statement->get()); ++c) {
        std::string name = sqlite3_column_name(statement->get(), c);
        if (!utf8::is_valid(name)) return std::unexpected(NotUtf8{});
        for (std::string_view wanted : {"host", "driver", "database", "DatabaseName"})
            if (util::ascii_iequals(name, wanted)) qualifies = true;
        columns.push_back(std::move(name));
    }
    // The columns are known once the statement is prepared, so a table that does not qualify is
    // left before its first row is stepped to.
    if (!qualifies) return {};
    while (sqlite3_step(statement->get()) == SQLITE_ROW) {
        RowMap row;
        for (std::size_t c = 0; c < columns.size(); ++c) {
            auto text = cell_text(statement->get(), static_cast<int>(c));
            if (!text) return std::unexpected(NotUtf8{});
            row.emplace(columns[c], std::move(*text));
        }
        // One host or database column is enough to qualify a table, but each row still needs a
        // recognised driver. Rows without one are skipped singly and the rest of the table is read
        // on.
        const auto driver_text = pick_field(row, {"Driver", "driver", "DBType", "dbtype"});
        if (!driver_text) continue;
        const auto driver = driver_of(*driver_text);
        if (!driver) continue;
        FoundFields fields;
        fields.name = pick_field(row, {"Name", "name", "Title"}).value_or("");
        fields.host = pick_field(row, {"Host", "host", "Server"});
        if (auto port = pick_field(row, {"Port", "port"})) fields.port = port_from_text(*port);
        fields.username = pick_field(row, {"User", "user", "Username"});
        fields.database = pick_field(row, {"Database", "database", "DatabaseName"});
        found.push_back(discovered(ImportSource::table_plus, *driver, std::move(fields)));
    }
    return {};
}

}  // namespace

// The exact pass runs through all candidates before the case-blind pass begins. For the candidates
// Host, host, Server and a row with HOST=a and Server=b, the answer is b: Server matches exactly,
// and HOST would only be tried afterwards.
std::optional<std::string> pick_field(const RowMap& row, std::initializer_list<std::string_view> candidates) {
    for (auto candidate : candidates) {
        auto it = row.find(std::string(candidate));
        if (it != row.end() && !it->second.empty()) return it->second;
    }
    for (auto candidate : candidates)
        for (const auto& [name, text] : row)
            if (util::ascii_iequals(name, candidate) && !text.empty()) return text;
    return std::nullopt;
}

std::expected<std::vector<DiscoveredConnection>, DbError> read_connections(const std::filesystem::path& path) {
    const std::string path_text = path.string();
    if (!utf8::is_valid(path_text))
        return std::unexpected(DbError::driver("open tableplus db: path is not valid UTF-8"));
    auto store = open_store_read_only(path_text);
    if (!store) return std::unexpected(DbError::driver("open tableplus db: " + store.error().text));
    std::string error;
    auto tables = prepare(store->get(), "SELECT name FROM sqlite_master WHERE type='table'", error);
    if (!tables) return std::unexpected(DbError::driver("list tables: " + error));
    const auto names = table_names(tables->get());
    // Finalizes the listing before the tables are queried; names holds its own copies of the
    // texts.
    tables.reset();
    std::vector<DiscoveredConnection> found;
    for (const auto& table : names) {
        if (names_secrets(table)) continue;
        if (!read_table(store->get(), table, found))
            return std::unexpected(DbError::driver("query connection rows: text is not valid UTF-8"));
    }
    return found;
}

}  // namespace kestrova::db::import::tableplus
