#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/error.hpp"
#include "db/favorites/entry.hpp"

// The favorite queries of each saved connection: one NDJSON file per
// connection in a folder of the configuration folder, one entry per line,
// read leniently and rewritten whole by atomic replacement. Changes of one
// file are serialised in the process, and a file that exists but cannot be
// read is never rewritten. Every member blocks: call it on the blocking pool.
namespace kestrova::db::favorites {

// At most this many entries stay after an add, pinned ones aside.
inline constexpr std::size_t favorites_cap = 1000;

// The file of a connection: the id without the characters that are neither
// letters, digits, "-" nor "_", then ".ndjson".
std::filesystem::path favorites_path(const std::filesystem::path& folder, std::string_view connection_id);

// The entries in file order; no file is an empty list. A file that cannot be
// read or is not UTF-8 is an io error; lines that are not entries are skipped.
std::expected<std::vector<FavoriteEntry>, DbError> read_favorites(const std::filesystem::path& path);

// Replaces the file with the entries, one compact JSON line each, creating the
// folder when missing; the old file stays whole on failure.
std::expected<void, DbError> write_favorites(const std::filesystem::path& path,
                                             const std::vector<FavoriteEntry>& entries);

// After an add: the pinned entries first, then the newest unpinned ones up to the cap.
std::vector<FavoriteEntry> apply_cap(std::vector<FavoriteEntry> entries);

class FavoritesStore {
public:
    explicit FavoritesStore(std::filesystem::path folder);

    // A failure is an io error "read: ..." (the file stays as it is) or "write: ...".
    std::expected<std::vector<FavoriteEntry>, DbError> list(std::string_view connection_id);
    std::expected<void, DbError> add(std::string_view connection_id, const FavoriteEntry& entry);
    // Removes every entry with the id; the file is rewritten also when none matched.
    std::expected<void, DbError> remove(std::string_view connection_id, std::string_view entry_id);

private:
    std::shared_ptr<std::mutex> lock_for(const std::filesystem::path& path);

    const std::filesystem::path folder_;
    std::mutex locks_mutex_;
    std::unordered_map<std::string, std::shared_ptr<std::mutex>> locks_;  // guarded by locks_mutex_
};

}  // namespace kestrova::db::favorites
