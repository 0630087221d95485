#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/commit_entry.hpp"

// Readers of the history routes' git output. None fails: what does not fit is
// skipped or read as zero, as the routes expect.
namespace kestrova::git {

// The format of the commit log: seven lines per commit, the last "---".
inline constexpr std::string_view commit_log_format = "--format=%H%n%h%n%s%n%an%n%aI%n%D%n---";

std::vector<CommitEntry> parse_commit_entries(std::string_view output);

struct CommitStats {
    std::uint64_t additions = 0;
    std::uint64_t deletions = 0;
    std::uint64_t files_changed = 0;
    bool operator==(const CommitStats&) const = default;
};

// git's "3 files changed, 10 insertions(+), 2 deletions(-)".
CommitStats parse_shortstat(std::string_view output);

struct CommitFile {
    std::string path;
    std::string status;  // one letter
    std::optional<std::string> old_path;
    bool operator==(const CommitFile&) const = default;
};

// One line of `diff-tree --name-status -M`.
std::optional<CommitFile> parse_commit_file_line(std::string_view line);
std::vector<CommitFile> parse_commit_files(std::string_view output);

// Trimmed names, sorted by their bytes, each once.
std::vector<std::string> author_names(std::string_view output);

// The trimmed output as an unsigned 64-bit decimal (one leading "+"); 0 otherwise.
std::uint64_t parse_count(std::string_view output);

// At least one character, all ASCII hexadecimal digits.
bool is_hex_text(std::string_view text);

}  // namespace kestrova::git
