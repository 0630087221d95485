#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/error.hpp"

// The line format the commit graph asks git for, and its readers. Pure text
// work: a line that does not fit is skipped, nothing fails.
namespace kestrova::git {

// Eight NUL-separated fields per commit, one commit per line.
inline constexpr std::string_view graph_format = "--format=%H%x00%h%x00%P%x00%an%x00%ae%x00%aI%x00%s%x00%D";

struct GraphRef {
    std::string name;
    std::string type;  // "head", "tag", "remote" or "local"

    bool operator==(const GraphRef&) const = default;
};

struct ParsedCommit {
    std::string hash;
    std::string short_hash;
    std::vector<std::string> parents;  // first parent first
    std::string author;
    std::string email;
    std::string date;
    std::string subject;
    std::vector<GraphRef> refs;
};

// The commits of a log run in output order; empty for a failed run.
std::vector<ParsedCommit> parse_graph_commits(const std::expected<std::string, GitError>& outcome);
std::vector<ParsedCommit> parse_graph_commits(std::string_view output);

// One comma-separated piece of git's %D field.
std::optional<GraphRef> parse_ref_decoration(std::string_view piece);

}  // namespace kestrova::git
