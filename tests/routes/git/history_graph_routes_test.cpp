#include "history_fixture.hpp"

#include "routes/git/graph_cursor.hpp"

namespace kestrova::routes::git::test {
namespace {

namespace fs = std::filesystem;
using kestrova::test::git;
using log::decode_cursor;
using log::encode_cursor;

// A history with two merges, an octopus merge, tags and several branches,
// every commit at a fixed date so pages and lanes are the same on every run.
class GraphRoutes : public HistoryRoutes {
protected:
    GraphRoutes() {
        commit_at(repo_, 0, "a.txt", "a\n", "root");
        commit_at(repo_, 1, "a.txt", "b\n", "second");
        git(repo_, {"tag", "v1"});
        git(repo_, {"branch", "feature"});
        git(repo_, {"branch", "topic"});
        git(repo_, {"branch", "side"});
        commit_at(repo_, 2, "m.txt", "m1\n", "main one");
        git(repo_, {"checkout", "-q", "feature"});
        commit_at(repo_, 3, "f.txt", "f1\n", "feature one");
        commit_at(repo_, 4, "f.txt", "f2\n", "feature two");
        git(repo_, {"checkout", "-q", "topic"});
        commit_at(repo_, 5, "t.txt", "t1\n", "topic one");
        git(repo_, {"checkout", "-q", "side"});
        commit_at(repo_, 6, "s.txt", "s1\n", "side one");
        git(repo_, {"checkout", "-q", "main"});
        git_at(repo_, 7, {"merge", "-q", "--no-ff", "-m", "merge feature", "feature"});
        commit_at(repo_, 8, "m.txt", "m2\n", "main two");
        git_at(repo_, 9, {"merge", "-q", "--no-ff", "-m", "octopus", "topic", "side"});
        commit_at(repo_, 10, "m.txt", "m3\n", "fix the thing");
        git(repo_, {"checkout", "-q", "feature"});
        commit_at(repo_, 11, "f.txt", "f3\n", "feature three");
        git(repo_, {"checkout", "-q", "main"});
    }

    std::vector<std::string> topo_order() {
        std::vector<std::string> hashes;
        std::istringstream lines(git(repo_, {"log", "--topo-order", "--all", "--format=%H"}));
        for (std::string line; std::getline(lines, line);) hashes.push_back(line);
        return hashes;
    }
};

std::vector<std::string> sorted(const Json& segments) {
    std::vector<std::string> pieces;
    for (const auto& s : segments) pieces.push_back(s.dump());
    std::sort(pieces.begin(), pieces.end());
    return pieces;
}

std::vector<std::string> hashes_of(const Json& commits) {
    std::vector<std::string> out;
    for (const auto& c : commits) out.push_back(c["hash"]);
    return out;
}

TEST_F(GraphRoutes, OnePageFollowsGitsTopologyWithEdgesToParents) {
    const Json page = get_json("/api/projects/p1/git/log-graph?limit=1000");
    const auto order = topo_order();
    ASSERT_EQ(hashes_of(page["commits"]), order);
    EXPECT_FALSE(page["hasMore"].get<bool>());
    EXPECT_FALSE(page.contains("cursor"));
    const auto& commits = page["commits"];
    std::size_t max_lane = 0;
    for (const auto& c : commits) {
        max_lane = std::max<std::size_t>(max_lane, c["lane"]);
        EXPECT_EQ(c["edges"].size(), c["parents"].size()) << "every parent is on this page";
        for (std::size_t e = 0; e < c["edges"].size(); ++e) {
            const auto& edge = c["edges"][e];
            EXPECT_EQ(commits[edge["toRow"].get<std::size_t>()]["hash"], c["parents"][e]);
            EXPECT_EQ(edge["color"].get<unsigned>(), edge["toLane"].get<unsigned>() % 8);
        }
    }
    EXPECT_GE(page["maxLane"].get<std::size_t>(), max_lane);
    EXPECT_GE(max_lane, 2u) << "the octopus merge opens two more lanes";
    const auto octopus_row = std::find_if(commits.begin(), commits.end(),
                                          [](const Json& c) { return c["subject"] == "octopus"; });
    ASSERT_NE(octopus_row, commits.end());
    const Json octopus = *octopus_row;
    EXPECT_EQ(octopus["parents"].size(), 3u);
    const Json root = commits.back();
    EXPECT_EQ(root["subject"], "root");
    EXPECT_TRUE(root["parents"].empty());
    bool tagged = false;
    for (const auto& c : commits)
        for (const auto& ref : c["refs"]) tagged |= ref == Json{{"name", "v1"}, {"type", "tag"}};
    EXPECT_TRUE(tagged);
}

TEST_F(GraphRoutes, PagingAndJumpingLandOnTheLanesOfOnePage) {
    const Json whole = get_json("/api/projects/p1/git/log-graph?limit=1000")["commits"];
    for (unsigned limit : {1u, 2u, 3u, 5u}) {
        Json paged = Json::array();
        std::string target = "/api/projects/p1/git/log-graph?limit=" + std::to_string(limit);
        for (int guard = 0; guard < 50; ++guard) {
            const Json page = get_json(target);
            for (const auto& c : page["commits"]) paged.push_back(c);
            if (!page.contains("cursor")) {
                EXPECT_FALSE(page["hasMore"].get<bool>());
                break;
            }
            target = "/api/projects/p1/git/log-graph?limit=" + std::to_string(limit) +
                     "&cursor=" + page["cursor"].get<std::string>();
        }
        ASSERT_EQ(paged.size(), whole.size()) << "limit " << limit;
        for (std::size_t i = 0; i < whole.size(); ++i) {
            EXPECT_EQ(paged[i]["hash"], whole[i]["hash"]) << "limit " << limit << " row " << i;
            EXPECT_EQ(paged[i]["lane"], whole[i]["lane"]) << "limit " << limit << " row " << i;
            // A diagonal to a parent on a later page is drawn as a starting line,
            // not through an edge, so only the order of the pieces may differ.
            EXPECT_EQ(sorted(paged[i]["segments"]), sorted(whole[i]["segments"])) << "limit " << limit << " row " << i;
        }
    }
    for (std::size_t index : {std::size_t(0), std::size_t(5), whole.size() - 1}) {
        const std::string hash = whole[index]["hash"];
        const Json page = get_json("/api/projects/p1/git/log-graph?limit=4&hash=" + hash.substr(0, 10));
        const std::size_t skip = index < 2 ? 0 : index - 2;
        ASSERT_FALSE(page["commits"].empty());
        for (std::size_t row = 0; row < page["commits"].size(); ++row) {
            EXPECT_EQ(page["commits"][row]["hash"], whole[skip + row]["hash"]) << "jump to " << index;
            EXPECT_EQ(page["commits"][row]["lane"], whole[skip + row]["lane"]) << "jump to " << index;
        }
    }
}

TEST_F(GraphRoutes, RefusalsAndFailuresHaveTheirAnswers) {
    struct Case {
        std::string query;
        unsigned status;
        std::string error;
    };
    const std::string gone = encode_cursor({std::string(40, 'e'), {}});
    const std::vector<Case> cases{
        {"hash=" + std::string(40, 'f'), 404, "Commit not found: " + std::string(40, 'f')},
        {"branch=feature&hash=" + head(repo_, "main"), 404,
         "Commit " + head(repo_, "main") + " not found in filtered log"},
        {"cursor=" + gone, 410, "Cursor expired \u2014 repository has changed"},
        {"branch=-x", 400, "Invalid branch '-x': it must not begin with '-'"},
        {"hash=--all", 400, "Invalid hash '--all': it must not begin with '-'"},
        {"submodule=../x", 400, "Invalid submodule path"},
    };
    for (const auto& c : cases) {
        auto res = get("/api/projects/p1/git/log-graph?" + c.query);
        EXPECT_EQ(res.status, c.status) << c.query;
        EXPECT_EQ(res.body, Json({{"error", c.error}}).dump()) << c.query;
    }
    EXPECT_EQ(get("/api/projects/nope/git/log-graph").status, 404u);
    EXPECT_EQ(get("/api/projects/p1/git/log-graph?limit=-1").status, 400u);
    EXPECT_EQ(get("/api/projects/p1/git/log-graph?regex=yes").status, 400u);

    const Json first = get_json("/api/projects/p1/git/log-graph?limit=2");
    for (const std::string& bad : std::vector<std::string>{"%25%25", "eyJoIjoiYSJ9=", encode_cursor({"x", {}}) + "A"}) {
        const Json page = get_json("/api/projects/p1/git/log-graph?limit=2&cursor=" + bad);
        EXPECT_EQ(page["commits"], first["commits"]) << "a bad cursor serves the first page: " << bad;
    }
    kestrova::git::LaneTable huge(10'002);
    huge.back() = head(repo_);
    EXPECT_FALSE(decode_cursor(encode_cursor({head(repo_), huge}))) << "a lane index past the bound is refused";
}

TEST_F(GraphRoutes, SearchFallsBackToAHashAndFiltersNarrow) {
    const std::string fix = head(repo_, "main");
    const Json by_message = get_json("/api/projects/p1/git/log-graph?search=THE%20THING");
    ASSERT_EQ(by_message["commits"].size(), 1u);
    EXPECT_EQ(by_message["commits"][0]["hash"], fix);
    EXPECT_TRUE(get_json("/api/projects/p1/git/log-graph?search=THE%20THING&case_sensitive=true")["commits"].empty());
    const Json by_hash = get_json("/api/projects/p1/git/log-graph?search=%20" + fix.substr(0, 8) + "%20");
    ASSERT_EQ(by_hash["commits"].size(), 1u);
    EXPECT_EQ(by_hash["commits"][0]["hash"], fix);
    EXPECT_TRUE(get_json("/api/projects/p1/git/log-graph?search=" + fix.substr(0, 3))["commits"].empty());

    const Json count = get_json("/api/projects/p1/git/log-graph/count?branch=feature&no_merges=true");
    EXPECT_EQ(count, Json({{"count", 5}}));
    EXPECT_EQ(get_json("/api/projects/p1/git/log-graph/count?path=f.txt"), Json({{"count", 3}}));
    EXPECT_EQ(get("/api/projects/p1/git/log-graph/count?branch=nope").status, 500u);
}

TEST_F(GraphRoutes, AnswersAreCachedUntilTheyExpireOrTheWatchDropsThem) {
    const Json before = get_json("/api/projects/p1/git/log-graph?limit=3");
    const Json count = get_json("/api/projects/p1/git/log-graph/count");
    const Json authors = get_json("/api/projects/p1/git/authors");
    EXPECT_EQ(authors, Json({{"authors", {"Test"}}}));
    kestrova::test::ScopedEnv name("GIT_AUTHOR_NAME", "Zed");
    commit_at(repo_, 20, "z.txt", "z\n", "later");
    EXPECT_EQ(get_json("/api/projects/p1/git/log-graph?limit=3"), before);
    EXPECT_EQ(get_json("/api/projects/p1/git/log-graph/count"), count);
    EXPECT_EQ(get_json("/api/projects/p1/git/authors"), authors);
    EXPECT_NE(get_json("/api/projects/p1/git/log-graph?limit=3&first_parent=false"), before)
        << "an explicit false is another query";

    ctx_->cache_lifetime = std::chrono::milliseconds(0);
    EXPECT_EQ(get_json("/api/projects/p1/git/log-graph?limit=3")["commits"][0]["subject"], "later");
    EXPECT_EQ(get_json("/api/projects/p1/git/log-graph/count")["count"], count["count"].get<int>() + 1);
    EXPECT_EQ(get_json("/api/projects/p1/git/authors"), Json({{"authors", {"Test", "Zed"}}}));
}

TEST_F(HistoryRoutes, AnEmptyRepositoryHasAnEmptyGraphAndLog) {
    EXPECT_EQ(get("/api/projects/p1/git/log-graph").body, R"({"commits":[],"hasMore":false,"maxLane":0})");
    EXPECT_EQ(get("/api/projects/p1/git/log").body, "[]");
    commit_at(repo_, 0, "a.txt", "a\n", "only");
    const Json zero = get_json("/api/projects/p1/git/log-graph?limit=0&first_parent=true");
    EXPECT_TRUE(zero["commits"].empty());
    EXPECT_TRUE(zero["hasMore"].get<bool>());
    EXPECT_FALSE(zero.contains("cursor"));
}

}  // namespace
}  // namespace kestrova::routes::git::test
