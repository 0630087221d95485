/*
 * Lists the SQL files of one folder by walking its entries, filtering on file type and extension,
 * and sorting the result by name. Error codes are used in place of exceptions, and one failing
 * entry fails the whole listing instead of giving a partial one.
 */
#include "db/linked_folders.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "util/unicode_text.hpp"

namespace kestrova::db {

namespace {

namespace fs = std::filesystem;

// Folds only A to Z, independent of the locale: "A.SQL" matches, and so does a file named just
// ".sql".
bool has_sql_extension(std::string_view name) {
    if (name.size() < 4) return false;
    std::string tail(name.substr(name.size() - 4));
    std::ranges::transform(tail, tail.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return tail == ".sql";
}

// Adds a slash only where the folder does not end in one, then turns backslashes round: C:\q and
// a.sql give C:/q/a.sql. An empty folder gives the name alone.
std::string entry_path(const std::string& folder, const std::string& name) {
    std::string path = folder;
    if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
    path += name;
    std::ranges::replace(path, '\\', '/');
    return path;
}

}  // namespace

std::expected<std::vector<SqlFileEntry>, DbError> scan_sql_folder(const std::string& folder) {
    std::error_code error;
    const auto status = fs::status(folder, error);
    if (error || !fs::is_directory(status)) return std::vector<SqlFileEntry>{};
    fs::directory_iterator it(folder, error);
    if (error) return std::unexpected(DbError::io_text(error.message()));
    std::vector<SqlFileEntry> entries;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return std::unexpected(DbError::io_text(error.message()));
        // symlink_status describes the link itself, so a link to a regular file is not taken for
        // one.
        const auto own = it->symlink_status(error);
        if (error) return std::unexpected(DbError::io_text(error.message()));
        if (!fs::is_regular_file(own)) continue;
        std::string name = text::path_text(it->path().filename());
        if (!has_sql_extension(name)) continue;
        const auto size = it->file_size(error);
        if (error) return std::unexpected(DbError::io_text(error.message()));
        // Built before the push, which moves name away.
        std::string path = entry_path(folder, name);
        entries.push_back({std::move(name), std::move(path), size});
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops without
    // reaching the check in its body. Without this one a cut-off listing would pass as complete.
    if (error) return std::unexpected(DbError::io_text(error.message()));
    // Upper case sorts before lower case: "B.sql" comes before "a.sql".
    std::ranges::stable_sort(entries, {}, &SqlFileEntry::name);
    return entries;
}

}  // namespace kestrova::db
