#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/schema.hpp"
#include "settings/frontmatter.hpp"

namespace kestrova::claws {

// How far back a history listing reaches.
enum class HistoryRange : std::uint8_t { hour, day, week, month };

std::chrono::seconds range_length(HistoryRange range);
// "1h", "24h", "7d" or "30d", compared exactly.
std::optional<HistoryRange> history_range_named(std::string_view word);

// One history file as the listing answers it.
struct HistoryEntry {
    std::string timestamp;  // as written
    std::uint64_t durationMs = 0;
    bool success = false;
    std::string source;
    std::string requestId;
    std::string filePath;  // ".claw/history/<slug>/<file>", relative to the project
};

// The three texts of a history file's body.
struct HistoryBody {
    std::string payload;
    std::optional<std::string> result;  // present exactly when the request succeeded
    std::optional<std::string> error;   // present exactly when it failed
};

// One history file found by its request id.
struct FoundHistoryFile {
    settings::ClawHistoryFrontmatter frontmatter;
    std::string file_path;  // as in HistoryEntry
    std::string text;
};

// The front matter of a whole history file: the text opens with a "---"
// line and the block runs to the first "\n---"; nothing when either is
// missing or the block does not read.
std::optional<settings::ClawHistoryFrontmatter> split_frontmatter(std::string_view text);

// RFC 3339 date and time ("T", "t" or a blank between; "Z", "z" or a numeric
// offset; an optional fraction; second 60 allowed); nothing for anything else.
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);

// The texts under "## User" and "## Assistant": comment markers and "(Error)"
// removed, white space trimmed at both ends. The assistant text is the result
// or the error by `success`.
HistoryBody parse_history_body(std::string_view text, bool success);

// Blocking. The records of the folder ".claw/history/<slug>" of the project
// whose timestamp is not older than `range` before `now`, ordered by their
// timestamp text. Whatever cannot be read is left out; a file whose front
// matter does not read is logged.
std::vector<HistoryEntry> list_history(const std::filesystem::path& project, std::string_view slug, HistoryRange range,
                                       std::chrono::system_clock::time_point now);

// Blocking. The first file of the claw's history folder, in directory order,
// whose front matter carries `request_id`; its time plays no part.
std::optional<FoundHistoryFile> find_history_file(const std::filesystem::path& project, std::string_view slug,
                                                  std::string_view request_id);

}  // namespace kestrova::claws

namespace kestrova::record {

template <>
struct Schema<claws::HistoryEntry> {
    using E = claws::HistoryEntry;
    static constexpr std::string_view type_name = "ClawHistoryEntry";
    static constexpr auto fields = record::fields(
        field("timestamp", &E::timestamp), field("durationMs", &E::durationMs), field("success", &E::success),
        field("source", &E::source), field("requestId", &E::requestId), field("filePath", &E::filePath));
};

}  // namespace kestrova::record
