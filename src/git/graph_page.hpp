#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "git/graph_commits.hpp"
#include "git/graph_lanes.hpp"
#include "git/runner.hpp"
#include "util/awaitable.hpp"

// One page of the commit graph: git's commits in topological order with their
// lanes, and where the next page goes on. Only reads the repository.
namespace kestrova::git {

// The history filters of the graph and of its count.
struct HistoryFilters {
    std::optional<std::string> branch;  // absent: every reference
    std::optional<std::string> author;
    std::optional<std::string> after;
    std::optional<std::string> before;
    std::optional<std::string> path;
    std::optional<std::string> search;
    bool first_parent = false;
    bool no_merges = false;
    bool case_sensitive = false;
    bool regex = false;
};

// The revision and filter arguments (without the path).
void append_filter_args(const HistoryFilters& filters, Args& args);
// "--" and the path, when there is one.
void append_path_args(const std::optional<std::string>& path, Args& args);

// Where a page ends: its last commit and the lines still open after it.
struct GraphCursor {
    std::string head;
    LaneTable lanes;
};

struct GraphPageRequest {
    std::uint32_t limit = 200;
    std::optional<GraphCursor> cursor;
    std::optional<std::string> hash;  // jump to the page holding this commit
    HistoryFilters filters;
};

struct GraphPage {
    std::vector<ParsedCommit> commits;
    std::vector<RowLayout> rows;  // one per commit
    bool has_more = false;
    std::uint32_t max_lane = 0;
    std::optional<GraphCursor> next;  // only when a next page exists
};

struct GraphPageFailure {
    enum class Kind { cursor_expired, commit_not_found, not_in_filtered_log };
    Kind kind;
};

Task<std::expected<GraphPage, GraphPageFailure>> log_graph_page(std::filesystem::path dir, GraphPageRequest request);

}  // namespace kestrova::git
