/*
 * Supplies the steps the import readers share. A reader gathers FoundFields, using port_from_text
 * for textual ports, and passes them to discovered, which builds the record; readers of SQLite
 * stores get their handle from open_store_read_only.
 */
#include "db/import/common.hpp"

#include <sqlite3.h>

#include <charconv>

#include "util/uuid.hpp"

namespace kestrova::db::import {

DiscoveredConnection discovered(ImportSource source, DbDriver driver, FoundFields fields) {
    DiscoveredConnection found;
    found.source = source;
    // Copied here because the name is moved into the record below.
    found.displayName = fields.name;
    auto& record = found.record;
    record.id = util::uuid_v4();
    record.name = std::move(fields.name);
    record.driver = driver;
    record.host = std::move(fields.host);
    record.port = fields.port;
    record.username = std::move(fields.username);
    record.database = std::move(fields.database);
    record.tags = {"imported"};
    return found;
}

// "+5432" gives 5432. "5432x" fails because parsing stops before the end, "65536" because it
// overflows, and "++1" because a digit must follow the sign.
std::optional<std::uint16_t> port_from_text(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint16_t port = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return port;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

void SqliteClose::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

std::expected<SqliteStore, DbError> open_store_read_only(const std::string& path) {
    if (path.find('\0') != std::string::npos) return std::unexpected(DbError::driver("path holds a NUL character"));
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // Owns the handle before the result is checked, as SQLite usually returns one on failure too
    // and it must still be closed.
    SqliteStore store(raw);
    if (rc != SQLITE_OK) return std::unexpected(DbError::driver(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
    sqlite3_busy_timeout(raw, 5000);
    return store;
}

}  // namespace kestrova::db::import
