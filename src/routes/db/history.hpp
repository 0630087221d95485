#pragma once

// The query history of each connection: one NDJSON file in the folder
// "db-history" of the configuration folder, oldest record first, trimmed from
// the oldest end when it grows large. Appends and trims of one file take turns.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/error.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "routes/db/connection_routes.hpp"
#include "util/awaitable.hpp"

namespace kestrova::routes::db::query {

// Past this many bytes an append counts the file's lines...
inline constexpr std::uintmax_t history_trim_bytes = 5'000'000;
// ...and past this many lines it drops the oldest `history_trim_drop`.
inline constexpr std::size_t history_trim_lines = 10'000;
inline constexpr std::size_t history_trim_drop = 1'000;

// One run of a query text as its history line records it.
struct HistoryEntry {
    std::chrono::system_clock::time_point ts;
    std::string sql;
    nlohmann::ordered_json params = nlohmann::ordered_json::array();
    std::uint64_t rowCount = 0;  // 0 for a failed run
    std::uint64_t durationMs = 0;
    std::optional<std::string> error;  // the failure's display text
};

// The record as one compact JSON line with its final line feed.
std::string history_line(const HistoryEntry& entry);

// <folder>/<id without characters other than letters, digits, "-" and "_">.ndjson
std::filesystem::path history_path(const std::filesystem::path& folder, std::string_view connection_id);
// The folder "db-history" of the configuration folder.
std::filesystem::path history_folder();

// Appends the line (creating folder and file, 0700 and 0600), then trims the
// file. The line stays written when a later step fails.
std::expected<void, kestrova::db::DbError> append_history_blocking(const std::filesystem::path& path,
                                                                   std::string_view line);
// The file's lines, oldest first; none when there is no file.
std::expected<std::vector<std::string>, kestrova::db::DbError> read_history_blocking(const std::filesystem::path& path);
// Deletes the file; a missing file is success.
std::expected<void, kestrova::db::DbError> clear_history_blocking(const std::filesystem::path& path);

// Appends a finished line to the connection's history on the blocking pool. A
// failure changes nothing for the query's answer, so it is only logged.
Task<void> append_history(std::string connection_id, std::string line);

// GET: {"entries": [...]} newest first, at most `limit` (200, at most 10,000),
// only records whose `sql` contains `q` in any letter case.
Task<http::Response> get_query_history(const DbContext& ctx, http::Request& req);
// DELETE: 204.
Task<http::Response> clear_query_history(const DbContext& ctx, http::Request& req);

}  // namespace kestrova::routes::db::query
