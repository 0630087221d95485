/*
 * Moves projects and sessions from the legacy SQLite file into the live settings document, saves
 * it, then renames the database so it is not found again. The database is read on a blocking pool,
 * and the write lock is taken only afterwards for the merge and the copy. Renaming comes last, so
 * a failed read or save leaves the file in place for another attempt. Merging by id keeps such a
 * repeat from adding the same entries twice.
 */
#include "settings/legacy_import.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "record/document.hpp"
#include "settings/store.hpp"
#include "util/blocking_pool.hpp"
#include "util/logger.hpp"
#include "util/os_error.hpp"
#include "util/utf8.hpp"

namespace kestrova::settings {

namespace {

struct DatabaseCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Column readers: a value counts only in its own storage class.
class Row {
public:
    // Borrows the statement's current row and is valid only until the next step, which is why
    // text() returns an owned string.
    explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

    std::optional<std::string> text(int col) const {
        // Checking the type first matters because sqlite3_column_text would convert a number to
        // text instead of refusing it.
        if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) return std::nullopt;
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
        // The explicit length keeps embedded NUL bytes, which a plain C string constructor would
        // cut off at.
        std::string value(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
        if (!utf8::is_valid(value)) return std::nullopt;
        return value;
    }
    bool is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
    std::optional<std::int32_t> int32(int col) const {
        if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) return std::nullopt;
        auto v = sqlite3_column_int64(stmt_, col);
        // Rejects instead of truncating: a sortOrder of 3000000000 gives nullopt, and project_from
        // then uses 0.
        if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
            return std::nullopt;
        return static_cast<std::int32_t>(v);
    }
    std::optional<bool> boolean(int col) const {
        if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) return std::nullopt;
        // SQLite stores booleans as integers, so any non-zero value is true.
        return sqlite3_column_int64(stmt_, col) != 0;
    }

private:
    sqlite3_stmt* stmt_;
};

// Runs one fixed query and maps its rows; a query that cannot be prepared
// gives nothing, an error while stepping ends the list early.
template <class T, class Map>
std::vector<T> query(sqlite3* db, const char* sql, Map map) {
    std::vector<T> out;
    sqlite3_stmt* raw = nullptr;
    // On failure SQLite leaves the statement pointer null, so there is nothing to finalize.
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) return out;
    Statement stmt(raw);
    // The map function answers nullopt to drop a row, and the loop goes on with the next one.
    while (sqlite3_step(stmt.get()) == SQLITE_ROW)
        if (auto item = map(Row(stmt.get()))) out.push_back(std::move(*item));
    return out;
}

// Column numbers follow the SELECT list in read_legacy_database, so the two must change together.
// Only id, path and name are needed to keep a row; sort order and times fall back to defaults.
std::optional<SettingsProject> project_from(const Row& row) {
    auto id = row.text(0), path = row.text(1), name = row.text(2);
    if (!id || !path || !name) return std::nullopt;
    SettingsProject p;
    p.id = std::move(*id);
    p.path = std::move(*path);
    p.name = std::move(*name);
    p.sortOrder = row.int32(3).value_or(0);
    // NULL simply means no icon, but an icon that is present and not valid text rejects the whole
    // project.
    if (!row.is_null(4)) {
        auto icon = row.text(4);
        if (!icon) return std::nullopt;
        p.icon = std::move(*icon);
    }
    p.createdAt = row.text(5).value_or("");
    p.lastOpened = row.text(6).value_or("");
    return p;
}

// Indexes follow the Session query's column order. A row without a text id, project id or title is
// dropped.
std::optional<SettingsSession> session_from(const Row& row) {
    auto id = row.text(0), project_id = row.text(1), title = row.text(2);
    if (!id || !project_id || !title) return std::nullopt;
    SettingsSession s;
    s.id = std::move(*id);
    s.projectId = std::move(*project_id);
    s.title = std::move(*title);
    s.customTitle = row.boolean(3).value_or(false);
    s.tabOrder = row.int32(4).value_or(0);
    // Earlier versions only knew one CLI when this column was empty.
    s.cliType = row.text(5).value_or("auggie");
    s.createdAt = row.text(6).value_or("");
    s.updatedAt = row.text(7).value_or("");
    return s;
}

using Layout = std::pair<std::string, record::RawJson>;

// A layout that does not parse as a document is left out, without affecting the project row read
// by the other query.
std::optional<Layout> layout_from(const Row& row) {
    auto id = row.text(0), layout = row.text(1);
    if (!id || !layout) return std::nullopt;
    auto value = record::parse_document(*layout);
    if (!value) return std::nullopt;
    return Layout{std::move(*id), record::RawJson(std::move(*value))};
}

// Entries already in the list win over legacy ones with the same id. Each added item joins the
// list being searched, so a repeated id within the legacy data is also added just once.
template <class T>
void append_new(std::vector<T>& list, std::vector<T> legacy) {
    for (auto& item : legacy) {
        bool known = std::any_of(list.begin(), list.end(), [&](const T& e) { return e.id == item.id; });
        if (!known) list.push_back(std::move(item));
    }
}

// False on any stat failure, not only when the file is absent. Symbolic links are followed.
bool metadata_readable(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

std::optional<LegacyData> read_legacy_database(const std::filesystem::path& file) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // Wrapped before the result check because SQLite usually returns a handle even when opening
    // fails, and that handle must be closed too.
    Database db(raw);
    if (rc != SQLITE_OK) return std::nullopt;
    LegacyData data;
    data.projects = query<SettingsProject>(
        db.get(), "SELECT id, path, name, sortOrder, icon, createdAt, lastOpened FROM Project", project_from);
    data.sessions = query<SettingsSession>(
        db.get(),
        "SELECT id, projectId, title, customTitle, tabOrder, cliType, createdAt, updatedAt FROM Session WHERE hidden "
        "= false",
        session_from);
    data.layouts = query<Layout>(db.get(), "SELECT id, layout FROM Project WHERE layout IS NOT NULL", layout_from);
    std::cout << "SQLite migration: read " << data.projects.size() << " projects, " << data.sessions.size()
              << " sessions, " << data.layouts.size() << " layouts" << std::endl;
    return data;
}

Task<void> migrate_legacy_database(SettingsHandle& settings) {
    const auto folder = settings.file().parent_path();
    const auto legacy = folder / "db.db";
    const auto migrated = folder / "db.db.migrated";
    if (!metadata_readable(legacy)) co_return;
    if (metadata_readable(migrated))
        std::cout << "Both db.db and db.db.migrated exist — re-running migration for safety." << std::endl;
    std::cout << "Found legacy SQLite database at " << legacy.string() << ". Migrating to settings.json..."
              << std::endl;

    // Capturing by reference works because legacy lives in the coroutine frame, which stays
    // suspended until the work is done. The catch turns exceptions into nullopt; one escaping the
    // noexcept lambda would end the process.
    auto data = co_await util::run_blocking([&legacy]() noexcept -> std::optional<LegacyData> {
        try {
            return read_legacy_database(legacy);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    });
    if (!data) {
        logging::get("kestrova::settings")->error("SQLite migration: failed to read data, skipping.");
        co_return;
    }

    auto doc = co_await settings.write();
    append_new(doc->projects, std::move(data->projects));
    append_new(doc->sessions, std::move(data->sessions));
    // Copied under the same lock as the merge, so the copy holds exactly the merged state;
    // unlocking next keeps the file write from blocking others.
    auto copy = doc.copy();
    doc.unlock();
    // On failure the merged entries stay in memory and the database keeps its name, so a later run
    // finds it again and skips ids already present.
    if (auto saved = co_await save_settings_async(std::move(copy)); !saved) {
        logging::get("kestrova::settings")
            ->error("SQLite migration: failed to persist settings: " + saved.error().message);
        co_return;
    }
    // Within one folder rename replaces an existing db.db.migrated, so a leftover from an earlier
    // run does not stop it.
    if (::rename(legacy.c_str(), migrated.c_str()) != 0) {
        logging::get("kestrova::settings")
            ->error("SQLite migration: failed to rename db file: " + util::os_error_text(errno));
        co_return;
    }
    std::cout << "SQLite migration complete. Database renamed to " << migrated.string() << std::endl;
}

}  // namespace kestrova::settings
