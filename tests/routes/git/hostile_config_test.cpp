// A repository whose own config names commands (a file-system monitor, an
// external diff, a text conversion, a filter driver and a signature checker)
// runs none of them when the server reads it.

#include "git_route_fixture.hpp"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

class HostileConfig : public GitRouteTest {
protected:
    HostileConfig() {
        write("g.bin", "raw\n");
        run({"add", "-A"});
        run({"commit", "-q", "-m", "binary"});
        sign_head(repo_);
        run({"branch", "side"});
        marker_ = tmp_.path() / "ran";
        name_commands_in_config(repo_, marker_);
        write("a.txt", "one\ntwo\nthree\n");
        write("g.bin", "RAW\n");
    }

    std::string commands_run() const { return fs::exists(marker_) ? read_file(marker_) : std::string(); }

    fs::path marker_;
};

TEST_F(HostileConfig, ReadsRunNoneOfItsCommands) {
    const std::string head = run({"rev-parse", "HEAD"}).substr(0, 40);
    const std::string reads[] = {
        "status",
        "diff?path=a.txt",
        "diff?path=g.bin",
        "diff?path=a.txt&staged=true",
        "blame?path=a.txt",
        "blame?path=g.bin",
        "log",
        "log-graph",
        "log-graph/count",
        "authors",
        "commit-detail?hash=" + head,
        "commit-files?hash=" + head,
        "compare-log?from=side&to=main",
        "compare-diff?from=main&to=WORKING_TREE",
        "compare-file-diff?from=WORKING_TREE&to=main&path=a.txt",
        "compare-file-diff?from=WORKING_TREE&to=main&path=g.bin",
        "diff-branch-files?branch=side",
        "diff-branch-file?branch=side&path=a.txt",
        "diff-branch-file?branch=side&path=g.bin",
    };
    for (const auto& read : reads) {
        SCOPED_TRACE(read);
        auto answer = get(read);
        EXPECT_EQ(answer.status, 200u) << answer.body;
        EXPECT_EQ(commands_run(), "");
    }
    // The reads still see the changes.
    const Json status = json_of(get("status"));
    EXPECT_NE(status.dump().find("a.txt"), std::string::npos) << status.dump();
    EXPECT_NE(json_of(get("diff?path=a.txt"))["diff"].get<std::string>().find("+three"), std::string::npos);
}

}  // namespace
}  // namespace kestrova::test
