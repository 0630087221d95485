// A rebase past its time limit: the answer comes, git and what it started
// are gone, and the repository's write lock is free again.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "http/router.hpp"
#include "routes/git/register.hpp"
#include "support/eventually.hpp"
#include "support/git_repo.hpp"
#include "support/http_client.hpp"
#include "support/test_server.hpp"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Neither gone nor a zombie.
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto end = line.rfind(") ");
    return end != std::string::npos && line.at(end + 2) != 'Z';
}

TEST(RebaseLimit, GitIsEndedAndTheLockReleased) {
    TempDir tmp;
    const fs::path repo = init_repo(tmp.path() / "repo");
    commit_file(repo, "a.txt", "a\n");
    git(repo, {"branch", "topic"});
    commit_file(repo, "b.txt", "b\n");
    git(repo, {"checkout", "-q", "topic"});
    const fs::path pid_file = tmp.path() / "hook.pid";
    const fs::path hook = repo / ".git" / "hooks" / "pre-rebase";
    fs::create_directories(hook.parent_path());
    std::ofstream(hook) << "#!/bin/sh\necho $$ > '" << pid_file.string() << "'\nexec sleep 300\n";
    fs::permissions(hook, fs::perms::owner_all);

    auto ctx = std::make_shared<routes::git::GitContext>();
    const std::string folder = repo.string();
    ctx->project_dir = [folder](std::string) -> Task<std::expected<std::string, http::Response>> { co_return folder; };
    ctx->write_locks = std::make_shared<git::WriteLocks>();
    ctx->rebase_time_limit = 300ms;
    http::Router router;
    routes::git::add_git_routes(router, ctx);
    TestServer server(std::move(router).handler());
    HttpClient client(server.port());

    const HttpResponse answer = client.send(
        json_request("POST", "/api/projects/p1/git/rebase", R"({"branch":"main"})"));
    EXPECT_EQ(answer.status, 504u);
    EXPECT_EQ(answer.body, R"({"error":"Rebase timed out"})");
    const pid_t hook_pid = std::stoi(read_file(pid_file));
    EXPECT_TRUE(eventually([&] { return !running(hook_pid); })) << "the hook's sleep still runs";

    // The next request that needs the lock gets it: the interactive rebase
    // meets the same hook and its own limit.
    fs::remove(pid_file);
    const HttpResponse interactive = client.send(
        json_request("POST", "/api/projects/p1/git/interactive-rebase", R"({"upstream":"main","entries":[]})"));
    EXPECT_EQ(interactive.status, 504u) << interactive.body;
    EXPECT_EQ(interactive.body.rfind(R"({"error":"Interactive rebase timed out ()", 0), 0u) << interactive.body;
    EXPECT_TRUE(eventually([&] { return !running(std::stoi(read_file(pid_file))); }));
}

}  // namespace
}  // namespace kestrova::test
