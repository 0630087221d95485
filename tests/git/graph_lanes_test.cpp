/*
 * Checks how a page of commits, children before parents, is laid out in lanes for a history graph.
 * assign_lanes walks the commits with a table in which a slot names the commit its line is waiting
 * for, or is free; the table comes back with the page, so that the next page can go on from it. In
 * the expected values an edge reads lane, parent row, colour, and a segment reads from-lane,
 * to-lane, colour.
 */
#include <gtest/gtest.h>

#include "git/graph_commits.hpp"
#include "git/graph_lanes.hpp"

namespace kestrova::git {
namespace {

ParsedCommit commit(std::string hash, std::vector<std::string> parents) {
    ParsedCommit c;
    c.hash = std::move(hash);
    c.parents = std::move(parents);
    return c;
}

using Segments = std::vector<GraphSegment>;
using Edges = std::vector<GraphEdge>;

TEST(GraphLanes, LinearHistoryStaysInLaneZero) {
    // Each commit hands lane 0 to its only parent, so the edges point to rows 1 and 2. The root
    // still has a segment because a line reaches it from above.
    auto page = assign_lanes({commit("c", {"b"}), commit("b", {"a"}), commit("a", {})});
    ASSERT_EQ(page.rows.size(), 3u);
    EXPECT_EQ(page.rows[0].edges, (Edges{{0, 1, 0}}));
    EXPECT_EQ(page.rows[1].edges, (Edges{{0, 2, 0}}));
    EXPECT_TRUE(page.rows[2].edges.empty());
    for (const auto& row : page.rows) {
        EXPECT_EQ(row.lane, 0u);
        EXPECT_EQ(row.segments, (Segments{{0, 0, 0}}));
    }
    EXPECT_EQ(page.lanes, LaneTable(1)) << "the root frees its lane, the slot stays";
}

TEST(GraphLanes, ASingleRootHasNoLines) {
    auto page = assign_lanes({commit("a", {})});
    EXPECT_EQ(page.rows[0].lane, 0u);
    EXPECT_TRUE(page.rows[0].edges.empty());
    EXPECT_TRUE(page.rows[0].segments.empty());
}

TEST(GraphLanes, AMergeOpensALaneForItsSecondParent) {
    // p1 inherits lane 0 and p2 opens lane 1, though p2 comes first, at row 1. Lane 0 passes p2 on
    // its way to p1 and so gives row 1 the segment {0, 0, 0}.
    auto page = assign_lanes({commit("m", {"p1", "p2"}), commit("p2", {}), commit("p1", {})});
    EXPECT_EQ(page.rows[0].lane, 0u);
    EXPECT_EQ(page.rows[0].edges, (Edges{{0, 2, 0}, {1, 1, 1}}));
    EXPECT_EQ(page.rows[0].segments, (Segments{{0, 0, 0}, {0, 1, 1}}));
    EXPECT_EQ(page.rows[1].lane, 1u);
    EXPECT_EQ(page.rows[1].segments, (Segments{{0, 0, 0}, {1, 1, 1}}));
    EXPECT_EQ(page.rows[2].lane, 0u);
    EXPECT_EQ(page.rows[2].segments, (Segments{{0, 0, 0}}));
}

TEST(GraphLanes, LinesWaitingForTheSameCommitEndInItsLowestLane) {
    // Slots 0 and 2 both wait for x. It is drawn in lane 0, the line in lane 2 bends over to it,
    // and slot 2 is freed; slot 0 goes on to wait for y.
    LaneTable initial{std::string("x"), std::nullopt, std::string("x")};
    auto page = assign_lanes({commit("x", {"y"})}, initial);
    EXPECT_EQ(page.rows[0].lane, 0u);
    EXPECT_EQ(page.rows[0].segments, (Segments{{0, 0, 0}, {2, 0, 2}}));
    EXPECT_EQ(page.lanes, (LaneTable{std::string("y"), std::nullopt, std::nullopt}));
}

TEST(GraphLanes, ColoursRepeatEveryEightLanesAndCursorLanesAreKept) {
    LaneTable initial(10);
    // Lane 9 gets colour 9 mod 8 = 1.
    initial[9] = "n";
    auto nine = assign_lanes({commit("n", {"o"})}, initial);
    EXPECT_EQ(nine.rows[0].lane, 9u);
    EXPECT_EQ(nine.rows[0].segments, (Segments{{9, 9, 1}}));

    LaneTable waiting(4);
    waiting[3] = "first";
    auto page = assign_lanes({commit("first", {"second"})}, waiting);
    EXPECT_EQ(page.rows[0].lane, 3u) << "the slot that waits for the commit wins over free lower lanes";
}

TEST(GraphLanes, AnEmptyPageKeepsTheTable) {
    LaneTable initial{std::string("a"), std::nullopt};
    auto page = assign_lanes({}, initial);
    EXPECT_TRUE(page.rows.empty());
    EXPECT_EQ(page.lanes, initial);
}

TEST(GraphLanes, SplittingAPageContinuesWithTheSameLanes) {
    // Two branches merged twice, an octopus merge and a second root.
    const std::vector<ParsedCommit> history{commit("o", {"m2", "f3", "g1"}),
                                            commit("g1", {"r2"}),
                                            commit("m2", {"m1", "f2"}),
                                            commit("f3", {"f2"}),
                                            commit("f2", {"f1"}),
                                            commit("m1", {"c", "f1"}),
                                            commit("f1", {"c"}),
                                            commit("c", {"b"}),
                                            commit("b", {"a"}),
                                            commit("r2", {}),
                                            commit("a", {})};
    const auto whole = assign_lanes(history);
    // Every cut between two rows is tried, with the table of the first part passed to the second.
    // Only lanes and the final table are compared; assign_lanes is told no row offset, so the row
    // numbers in edges count within their own page.
    for (std::size_t cut = 1; cut < history.size(); ++cut) {
        const std::vector<ParsedCommit> top(history.begin(), history.begin() + cut);
        const std::vector<ParsedCommit> rest(history.begin() + cut, history.end());
        const auto first = assign_lanes(top);
        const auto second = assign_lanes(rest, first.lanes);
        for (std::size_t i = 0; i < history.size(); ++i) {
            const auto& row = i < cut ? first.rows[i] : second.rows[i - cut];
            EXPECT_EQ(row.lane, whole.rows[i].lane) << "cut " << cut << " row " << i;
        }
        EXPECT_EQ(second.lanes, whole.lanes) << "cut " << cut;
    }
}

}  // namespace
}  // namespace kestrova::git
