#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "git/status_record.hpp"

// Reader of `git status --porcelain=v2 --branch` output and its conversion into
// the status record.
namespace kestrova::git::status {

// One side (index or work tree) of an entry's XY field.
enum class FileStatus { unchanged, modified, type_changed, added, deleted, renamed, copied };

// "M", "T", ...; "." for unchanged.
std::string_view letter(FileStatus status);

struct OrdinaryEntry {
    std::string path;
    std::optional<std::string> orig_path;
    FileStatus x = FileStatus::unchanged;
    FileStatus y = FileStatus::unchanged;
    bool is_submodule = false;
    std::string index_mode;    // octal, as git prints it
    std::string index_object;  // the object name in the index
};
struct UntrackedEntry {
    std::string path;
};
struct IgnoredEntry {
    std::string path;
};
struct UnmergedEntry {
    std::string path;
    bool is_submodule = false;
};

using PorcelainEntry = std::variant<OrdinaryEntry, UntrackedEntry, IgnoredEntry, UnmergedEntry>;

struct PorcelainStatus {
    std::vector<PorcelainEntry> entries;
    std::optional<std::string> head;  // "(detached)" when HEAD is detached
    std::optional<std::string> upstream;
    std::uint32_t ahead = 0;
    std::uint32_t behind = 0;
};

// Never fails: lines of unknown kinds or with too few fields are skipped.
// Paths that git printed C-quoted are unquoted.
PorcelainStatus parse_porcelain_v2(std::string_view text);

// The record with the fields the porcelain output gives; `merging` is the
// caller's probe of the git directory. Every list keeps git's line order.
GitStatus status_from_porcelain(const PorcelainStatus& porcelain, bool merging);

}  // namespace kestrova::git::status
