#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/commit_entry.hpp"
#include "git/runner.hpp"

// Comparisons between two refs, or a ref and the working tree.
namespace kestrova::git {

// The pseudo-ref that stands for the working tree.
inline constexpr std::string_view working_tree_ref = "WORKING_TREE";

// The log format of compare-log: six fields split by the unit separator, so a
// subject or author holding "|" keeps its place.
inline constexpr std::string_view compare_log_format = "--format=%H%x1f%h%x1f%s%x1f%an%x1f%aI%x1f%D";

// One entry per line with at least five fields; refs split at ", " and trimmed.
std::vector<CommitEntry> parse_compare_log(std::string_view text);

// "log", to..from, the format, "--".
Args compare_log_args(std::string_view from, std::string_view to);
// "diff", "--name-status", from...to; with the working tree: "diff", the other ref, "--name-status".
Args compare_diff_args(std::string_view from, std::string_view to);
// "diff", then the ref (WORKING_TREE on either side) or from...to, "--", path.
Args compare_file_diff_args(std::string_view from, std::string_view to, std::string_view path);

}  // namespace kestrova::git
