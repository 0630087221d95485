/*
 * Runs one query over the store's saved_connection table and turns each row of a known engine into
 * a discovered connection. The cell helpers check a column's stored type before they read it, so
 * an unexpected value becomes an absent field and the row is kept. Column numbers in the loop
 * follow the order of the SELECT list and must change with it.
 */
#include "db/import/beekeeper.hpp"

#include <sqlite3.h>

#include "db/import/common.hpp"
#include "db/import/discovered.hpp"
#include "util/utf8.hpp"

namespace kestrova::db::import::beekeeper {

namespace {

struct StatementFinalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

// A TEXT cell of valid UTF-8; every other cell is no value.
std::optional<std::string> text_cell(sqlite3_stmt* statement, int column) {
    // The type is asked first, since SQLite leaves it undefined once a read has converted the
    // cell.
    if (sqlite3_column_type(statement, column) != SQLITE_TEXT) return std::nullopt;
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    // The byte count is taken after the text call, so it measures the UTF-8 form, and a NUL inside
    // the text does not cut it short.
    std::string text(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
    if (!utf8::is_valid(text)) return std::nullopt;
    return text;
}

std::optional<std::uint16_t> port_cell(sqlite3_stmt* statement, int column) {
    if (sqlite3_column_type(statement, column) != SQLITE_INTEGER) return std::nullopt;
    const auto value = sqlite3_column_int64(statement, column);
    // Checked before the narrowing cast, which would turn 65536 into port 0.
    if (value < 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// Letter case is ignored, so "PostgreSQL" matches; an absent or unlisted type has no driver, and
// the caller skips that row.
std::optional<DbDriver> driver_of(const std::optional<std::string>& type) {
    if (!type) return std::nullopt;
    const std::string name = ascii_lower(*type);
    if (name == "mysql" || name == "mariadb") return DbDriver::mysql;
    if (name == "postgresql") return DbDriver::postgres;
    if (name == "sqlite") return DbDriver::sqlite;
    if (name == "mongodb") return DbDriver::mongo;
    if (name == "redis") return DbDriver::redis;
    return std::nullopt;
}

}  // namespace

std::expected<std::vector<DiscoveredConnection>, DbError> read_connections(const std::filesystem::path& path) {
    const std::string path_text = path.string();
    // SQLite takes file names as UTF-8.
    if (!utf8::is_valid(path_text))
        return std::unexpected(DbError::driver("open beekeeper app.db: path is not valid UTF-8"));
    auto store = open_store_read_only(path_text);
    if (!store) return std::unexpected(DbError::driver("open beekeeper app.db: " + store.error().text));
    std::vector<DiscoveredConnection> found;
    sqlite3_stmt* raw = nullptr;
    constexpr std::string_view sql =
        "SELECT name, connectionType, host, port, username, defaultDatabase FROM saved_connection";
    // SQLite reads the file lazily, so one that is not a database can open without complaint and
    // fail only here.
    if (sqlite3_prepare_v2(store->get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK)
        return found;  // no such table or column, or not a database: nothing to import
    // Declared after `store`, so the statement is finalized before the connection closes.
    std::unique_ptr<sqlite3_stmt, StatementFinalize> statement(raw);
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        const auto driver = driver_of(text_cell(statement.get(), 1));
        if (!driver) continue;
        // A missing name becomes empty text, while the other fields stay absent.
        found.push_back(
            discovered(ImportSource::beekeeper, *driver,
                       {text_cell(statement.get(), 0).value_or(""), text_cell(statement.get(), 2),
                        port_cell(statement.get(), 3), text_cell(statement.get(), 4), text_cell(statement.get(), 5)}));
    }
    return found;
}

}  // namespace kestrova::db::import::beekeeper
