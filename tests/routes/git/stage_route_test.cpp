/*
 * Sends stage, unstage and discard requests to a real repository and compares the index and the
 * working files afterwards. The names used are ones that git could take for a pattern or an
 * option, or would print in quotes, so a path handled loosely shows up as a change to some other
 * file. The index is read back through staged(), while file contents and existence are checked on
 * disk. Each test starts from the fixture's repository and builds its own mix of tracked, staged
 * and untracked files.
 */
#include <filesystem>

#include "git_route_fixture.hpp"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

class StageRoutes : public GitRouteTest {
protected:
    // The staged paths as git lists them, NUL-separated.
    std::string staged() { return run({"diff", "--cached", "--name-only", "-z"}); }
};

// Each name goes wrong in its own way if it is not passed on literally: "*" matches every other
// file as a pattern, "-dash.txt" reads as an option, and git prints quotes, tabs and non-ASCII
// letters escaped unless -z is given.
const std::vector<std::string> odd_names{"with space.txt", "quote\"d.txt", "*",
                                         "tab\there.txt",  "ünï code.txt", "-dash.txt"};

TEST_F(StageRoutes, EachOddNameIsStagedAndUnstagedAsThatFileOnly) {
    for (const std::string& name : odd_names) write(name, "x\n");
    // All the files exist before the first one is staged, so a "*" taken as a pattern would stage
    // its neighbours too. Unstaging at the end of each round lets the next comparison expect a
    // single name.
    for (const std::string& name : odd_names) {
        const Json paths = {{"paths", Json::array({name})}};
        EXPECT_EQ(post("stage", paths.dump()).body, R"({"ok":true})") << name;
        EXPECT_EQ(staged(), name + std::string(1, '\0')) << name;
        EXPECT_EQ(post("unstage", paths.dump()).body, R"({"ok":true})") << name;
        EXPECT_EQ(staged(), "") << name;
    }
    // "all" takes precedence over "paths": the traversal path beside it is neither used nor
    // refused.
    EXPECT_EQ(post("stage", R"({"all":true,"paths":["../x"]})").body, R"({"ok":true})");
    const std::string all = staged();
    // Git ends each name with a NUL, so the number of NULs is the number of staged files.
    EXPECT_EQ(std::count(all.begin(), all.end(), '\0'), static_cast<long>(odd_names.size()));
}

// Discard is tried on "*" first as a tracked file, which gets its text back, and then as an
// untracked one, which is deleted. The edited a.txt and the untracked other.txt would be hit if
// the name were expanded.
TEST_F(StageRoutes, DiscardOfAFileNamedStarTouchesNothingElse) {
    commit_file(repo_, "*", "star\n");
    write("*", "star edited\n");
    write("a.txt", "a edited\n");
    EXPECT_EQ(post("discard", R"({"paths":["*"]})").body, R"({"ok":true})");
    EXPECT_EQ(read("*"), "star\n");
    EXPECT_EQ(read("a.txt"), "a edited\n");

    // Removing the file from the index alone leaves it on disk, so git now sees it as untracked.
    run({"rm", "-q", "--cached", "*"});
    write("other.txt", "untracked\n");
    EXPECT_EQ(post("discard", R"({"paths":["*"]})").body, R"({"ok":true})");
    EXPECT_FALSE(fs::exists(repo_ / "*"));
    EXPECT_TRUE(fs::exists(repo_ / "other.txt"));
    EXPECT_EQ(read("a.txt"), "a edited\n");
}

TEST_F(StageRoutes, DiscardRestoresTrackedAndDeletesUntrackedOddNames) {
    for (const std::string& name : odd_names) write("new/" + name, "x\n");
    write("a.txt", "edited\n");
    run({"add", "a.txt"});
    // a.txt now differs between HEAD, the index and the disk. Discard copies the index version
    // back, so the staged edit survives and stays staged.
    write("a.txt", "edited twice\n");
    Json paths = Json::array({"a.txt"});
    for (const std::string& name : odd_names) paths.push_back("new/" + name);
    EXPECT_EQ(post("discard", Json{{"paths", paths}}.dump()).body, R"({"ok":true})");
    EXPECT_EQ(read("a.txt"), "edited\n") << "back to the staged text";
    EXPECT_EQ(staged(), std::string("a.txt") + '\0');
    for (const std::string& name : odd_names) EXPECT_FALSE(fs::exists(repo_ / "new" / name)) << name;
    // Discard deletes the files themselves and leaves the emptied folder.
    EXPECT_TRUE(fs::is_directory(repo_ / "new"));
}

TEST_F(StageRoutes, RefusedRequestsChangeNothing) {
    write("b.txt", "b\n");
    struct Case {
        std::string route;
        std::string body;
        unsigned status;
        std::string error;
    };
    // One bad path refuses the whole request: b.txt stands before "../b" in the list and must
    // still not be staged. A drive letter counts as an absolute path. An empty error text here
    // means that only the status is compared.
    const std::vector<Case> cases{
        {"stage", "{}", 400, "Either 'paths' or 'all: true' is required"},
        {"stage", R"({"all":false,"paths":null})", 400, "Either 'paths' or 'all: true' is required"},
        {"stage", R"({"paths":[]})", 400, "No paths provided"},
        {"stage", R"({"paths":["b.txt","../b"]})", 403, "Path traversal is not allowed"},
        {"unstage", R"({"paths":[]})", 400, "No paths provided"},
        {"unstage", R"({"paths":["C:/x"]})", 403, "Absolute paths are not allowed"},
        {"discard", R"({"paths":[""]})", 403, "Path is empty"},
        {"discard", R"({"paths":["newdir"]})", 400, ""},
    };
    // This makes newdir an untracked folder, which discard refuses to delete as a path.
    write("newdir/a.txt", "n\n");
    for (const Case& c : cases) {
        const Json answer = json_of(post(c.route, c.body), c.status);
        if (!c.error.empty()) {
            EXPECT_EQ(answer["error"], c.error) << c.route << " " << c.body;
        }
    }
    EXPECT_EQ(staged(), "");
    EXPECT_TRUE(fs::exists(repo_ / "newdir" / "a.txt"));
    EXPECT_EQ(app_->client().send(json_request("POST", "/api/projects/nope/git/stage", R"({"all":true})")).status,
              404u);
}

}  // namespace
}  // namespace kestrova::test
