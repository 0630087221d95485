/*
 * Places each commit of a page in a lane and works out the line pieces its row draws. assign_lanes
 * walks the commits in order with one table of awaited hashes: a commit takes the lane waiting for
 * it, then its parents are put in the table. row_segments compares the table before and after that
 * step. Children must come before their parents, as the table only looks ahead.
 */
#include "git/graph_lanes.hpp"

#include <unordered_map>

namespace kestrova::git {

namespace {

constexpr std::uint32_t colors = 8;

std::uint32_t color_of(std::size_t lane) { return static_cast<std::uint32_t>(lane % colors); }

std::optional<std::size_t> slot_holding(const LaneTable& lanes, const std::string& hash) {
    for (std::size_t i = 0; i < lanes.size(); ++i)
        if (lanes[i] && *lanes[i] == hash) return i;
    return std::nullopt;
}

// The leftmost gap is reused before the table grows, which keeps the graph narrow. The table never
// shrinks.
std::size_t free_slot(LaneTable& lanes) {
    for (std::size_t i = 0; i < lanes.size(); ++i)
        if (!lanes[i]) return i;
    lanes.emplace_back();
    return lanes.size() - 1;
}

bool occupied(const LaneTable& lanes, std::size_t i) { return i < lanes.size() && lanes[i].has_value(); }

std::vector<GraphSegment> row_segments(const LaneTable& before, const LaneTable& after, std::size_t own,
                                       const std::vector<GraphEdge>& edges) {
    std::vector<GraphSegment> segments;
    // Marks lanes that already have a piece in this row, so the later loops do not draw them
    // twice.
    std::vector<bool> used(std::max(before.size(), after.size()), false);
    auto segment = [&](std::size_t from, std::size_t to, std::uint32_t color) {
        segments.push_back({static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to), color});
    };
    for (std::size_t k = 0; k < std::min(before.size(), after.size()); ++k) {
        if (k == own || !before[k] || !after[k]) continue;
        segment(k, k, color_of(k));
        used[k] = true;
    }
    if (occupied(before, own) || occupied(after, own)) {
        segment(own, own, color_of(own));
        used[own] = true;
    }
    for (const auto& edge : edges) {
        if (edge.to_lane == own || used[edge.to_lane]) continue;
        segment(own, edge.to_lane, edge.color);
        used[edge.to_lane] = true;
    }
    // Lanes that end in this row bend into the commit's own lane.
    for (std::size_t l = 0; l < before.size(); ++l)
        if (l != own && before[l] && !occupied(after, l) && !used[l]) segment(l, own, color_of(l));
    // A parent that is not on this page gets no edge, so its newly opened lane is drawn here
    // instead.
    for (std::size_t l = 0; l < after.size(); ++l)
        if (l != own && after[l] && !occupied(before, l) && !used[l]) segment(own, l, color_of(l));
    return segments;
}

}  // namespace

PageLayout assign_lanes(const std::vector<ParsedCommit>& commits, LaneTable initial) {
    PageLayout page{{}, std::move(initial)};
    LaneTable& lanes = page.lanes;
    // The keys are views into the hashes of `commits`, which stay in place for the whole call.
    std::unordered_map<std::string_view, std::uint32_t> row_of;
    for (std::size_t row = 0; row < commits.size(); ++row)
        row_of.emplace(commits[row].hash, static_cast<std::uint32_t>(row));
    page.rows.reserve(commits.size());

    for (const auto& commit : commits) {
        const auto held = slot_holding(lanes, commit.hash);
        const std::size_t own = held ? *held : free_slot(lanes);
        // Copied after free_slot, so it already has the own slot, still empty when no line was
        // waiting for this commit.
        const LaneTable before = lanes;
        RowLayout row;
        row.lane = static_cast<std::uint32_t>(own);
        auto add_edge = [&](const std::string& parent, std::size_t lane) {
            const auto found = row_of.find(parent);
            if (found != row_of.end())
                row.edges.push_back({static_cast<std::uint32_t>(lane), found->second, color_of(lane)});
        };
        if (commit.parents.empty()) {
            lanes[own].reset();
        } else {
            // Set before the other parents are placed; otherwise free_slot could hand out this
            // lane again while it is still empty.
            lanes[own] = commit.parents.front();
            add_edge(commit.parents.front(), own);
            for (std::size_t p = 1; p < commit.parents.size(); ++p) {
                const auto& parent = commit.parents[p];
                auto lane = slot_holding(lanes, parent);
                if (!lane) {
                    lane = free_slot(lanes);
                    lanes[*lane] = parent;
                }
                add_edge(parent, *lane);
            }
        }
        // Two children of P can leave P waiting in lanes 0 and 1. P's row takes lane 0, this frees
        // lane 1, and row_segments draws the piece from 1 to 0.
        for (std::size_t i = 0; i < lanes.size(); ++i)
            if (i != own && lanes[i] && *lanes[i] == commit.hash) lanes[i].reset();
        row.segments = row_segments(before, lanes, own, row.edges);
        page.rows.push_back(std::move(row));
    }
    return page;
}

}  // namespace kestrova::git
