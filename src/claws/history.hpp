#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "claws/claw_error.hpp"

namespace kestrova::claws {

// The facts of one finished request, as a history record carries them.
struct HistoryRecord {
    std::string claw_name;
    std::string source;
    std::string request_id;
    std::string payload;
    std::string response;
    std::uint64_t created_at = 0;  // ms since the Unix epoch
    std::uint64_t duration_ms = 0;
    bool success = false;
};

// The folder name of a claw's history: the name lower-cased, every run of
// characters other than letters, numbers and "_" made one "-", "-" trimmed.
std::string slugify(std::string_view name);

// A text as a double-quoted YAML scalar, so that any name or source reads back unchanged.
std::string yaml_quoted(std::string_view text);

// RFC 3339 in the local time zone with its numeric offset; the fraction only
// when not zero, in 3, 6 or 9 digits.
std::string local_rfc3339(std::chrono::system_clock::time_point when);
// "%Y-%m-%d-%H-%M-%S" in local time.
std::string local_file_stem(std::chrono::system_clock::time_point when);

// The whole Markdown text of a record written at `written`.
std::string history_text(const HistoryRecord& record, std::chrono::system_clock::time_point written);

// Blocking. Creates `folder` and a new file "<stem>.md" in it, or
// "<stem>-1.md", "<stem>-2.md", ... when that name is taken; an existing
// record is never replaced and a record appears only whole. Answers the file.
std::expected<std::filesystem::path, ClawError> write_history_file(const std::filesystem::path& folder,
                                                                   const std::string& stem, std::string_view text);

}  // namespace kestrova::claws
