#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "git/graph_commits.hpp"

// The lane layout of one page of the commit graph: a column per commit, the
// edges to parents on the same page and the line pieces each row crosses. The
// lane table after the last row lets the next page continue the same lanes.
namespace kestrova::git {

// Each slot is free or holds the hash of the commit its line waits for.
using LaneTable = std::vector<std::optional<std::string>>;

struct GraphEdge {
    std::uint32_t to_lane = 0;
    std::uint32_t to_row = 0;
    std::uint32_t color = 0;
    bool operator==(const GraphEdge&) const = default;
};

struct GraphSegment {
    std::uint32_t from_lane = 0;
    std::uint32_t to_lane = 0;
    std::uint32_t color = 0;
    bool operator==(const GraphSegment&) const = default;
};

struct RowLayout {
    std::uint32_t lane = 0;
    std::vector<GraphEdge> edges;
    std::vector<GraphSegment> segments;
};

struct PageLayout {
    std::vector<RowLayout> rows;
    LaneTable lanes;  // after the last row
};

PageLayout assign_lanes(const std::vector<ParsedCommit>& commits, LaneTable initial = {});

}  // namespace kestrova::git
