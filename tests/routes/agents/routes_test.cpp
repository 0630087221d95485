/*
 * Calls the handlers for the command line tools, the project agents and commands, and the agent
 * registry directly as tasks, and compares status and body as one string. The tests that look at
 * files run in a fixture that points HOME and PATH at empty temporary folders, so what is found
 * depends on the files the test itself creates. Terminals, project lookup and the list of
 * installed agents are passed in as callables, and the registry document comes from a local test
 * server.
 */
#include <sys/stat.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "routes/acp/cli_tool.hpp"
#include "routes/acp/registry_list.hpp"
#include "routes/agents/agents.hpp"
#include "routes/commands/commands.hpp"
#include "support/io_threads.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace kestrova::routes {
namespace {

namespace fs = std::filesystem;
using test::run_task;
using test::TempDir;

// Status and body are joined by one space, so a 204 with no body reads "204 " with the space at
// the end.
std::string answer(const http::Response& r) { return std::to_string(r.status) + " " + std::string(r.body_text()); }

void executable(const fs::path& p) {
    fs::create_directories(p.parent_path());
    test::write_file(p, "#!/bin/sh\n");
    ::chmod(p.c_str(), 0755);
}

// HOME and PATH of the test process, restored afterwards.
class Environment : public ::testing::Test {
protected:
    // The folders are declared before the variables that take their paths. Members are destroyed
    // in reverse order, so the old environment is back before the folders go.
    TempDir home, bin;
    test::ScopedEnv home_env{"HOME", home.path().string()};
    // PATH holds just this one folder, so tools installed on the machine running the tests cannot
    // turn up.
    test::ScopedEnv path_env{"PATH", bin.path().string()};
};

TEST_F(Environment, CliStatusLooksOnThePathAndInLocalBin) {
    EXPECT_EQ(answer(run_task([] { return cli::cli_status(); })),
              R"(200 {"claude":{"found":false},"auggie":{"found":false}})");
    // Each tool sits in one place only: claude in .local/bin, which is not on PATH here, and
    // auggie on PATH. Both are found only if both places are searched.
    executable(home / ".local/bin/claude");
    executable(bin / "auggie");
    EXPECT_EQ(answer(run_task([] { return cli::cli_status(); })),
              "200 {\"claude\":{\"found\":true,\"path\":\"" + (home / ".local/bin/claude").string() +
                  "\"},\"auggie\":{\"found\":true,\"path\":\"" + (bin / "auggie").string() + "\"}}");
}

TEST_F(Environment, CliInstallRunsNpmInATerminalAndUpdatesThePathAfterwards) {
    std::vector<std::string> started;
    bool cleared = false;
    // Builds fresh fakes for each call. They capture the locals by reference and record what was
    // asked for, so no npm process is started.
    auto terminals = [&] {
        cli::CommandTerminals t;
        t.spawn_command_terminal =
            [&](std::string program,
                std::vector<std::string> args) -> Task<std::expected<std::string, terminal::TerminalError>> {
            started.push_back(program);
            for (auto& a : args) started.push_back(a);
            co_return std::string("term-1");
        };
        // Only the id handed out by the fake spawn counts as a good exit, so waiting on another id
        // would report failure.
        t.wait_for_exit = [&](std::string id) -> Task<bool> {
            executable(home / ".local/bin/claude");  // the installer did its work
            co_return id == "term-1";
        };
        t.clear_command_path_cache = [&] { cleared = true; };
        return t;
    };
    // Without git the install is refused before a terminal is opened, which is why the list of
    // started commands must still be empty.
    EXPECT_EQ(answer(run_task([&] { return cli::install_cli(terminals()); })), R"(422 {"error":"git-not-found"})");
    EXPECT_TRUE(started.empty());
    executable(bin / "git");
    EXPECT_EQ(answer(run_task([&] { return cli::install_cli(terminals()); })), R"(200 {"terminalId":"term-1"})");
    EXPECT_EQ(started, (std::vector<std::string>{"npm", "install", "--global", "--prefix", (home / ".local").string(),
                                                 "@anthropic-ai/claude-code"}));
    // These two checks need the work that follows the installer's exit to be finished once
    // run_task has returned.
    EXPECT_TRUE(cleared);
    // The handler changes PATH of the test process itself; path_env puts it back.
    EXPECT_NE(std::string(std::getenv("PATH")).find((home / ".local/bin").string()), std::string::npos);
}

TEST_F(Environment, ProjectRoutesAnswerFromTheFolders) {
    TempDir project;
    test::write_file(project / "x", "");
    fs::create_directories(project / ".claude/agents");
    test::write_file(project / ".claude/agents/rev.md", "---\ndescription: d\n---");
    EXPECT_EQ(answer(run_task([] { return agents::list_agents(std::nullopt); })),
              R"(404 {"error":"Project not found"})");
    EXPECT_EQ(answer(run_task([] { return commands::list_commands(std::nullopt); })),
              R"(404 {"error":"Project not found"})");
    // The name comes from the file name without .md, the description from the block between the
    // dashes.
    EXPECT_EQ(answer(run_task([&] { return agents::list_agents(project.path().string()); })),
              R"(200 [{"name":"rev","description":"d","source":"workspace"}])");
    EXPECT_EQ(run_task([&] { return commands::list_commands(project.path().string()); }).status, 200u);

    // Both callables are spelled out as std::function because the conditional expression further
    // down needs one common type, which two different lambdas do not have.
    std::function<Task<agents::ProjectPath>()> lookup = [&]() -> Task<agents::ProjectPath> {
        co_return project.path().string();
    };
    std::function<Task<agents::ProjectPath>()> nowhere = []() -> Task<agents::ProjectPath> { co_return std::nullopt; };
    struct Case {
        std::string target;
        bool known_project;
        std::string outcome;
    };
    // The order counts: the last row deletes rev.md, so a later row could not find it. Rows with
    // an unknown project that still get 400 show that source and name are checked before the
    // project, and the row with both a bad source and a bad name shows that source goes first.
    const Case cases[] = {
        {"/api/projects/p/agent?name=rev", true, "400 Failed to deserialize query string: missing field `source`"},
        {"/api/projects/p/agent?source=user&source=user&name=rev", true,
         "400 Failed to deserialize query string: duplicate field `source`"},
        {"/api/projects/p/agent?source=nope&name=a%2Fb", false,
         R"(400 {"error":"Invalid source, must be 'workspace' or 'user'"})"},
        {"/api/projects/p/agent?source=workspace&name=..", false, R"(400 {"error":"Invalid agent name"})"},
        {"/api/projects/p/agent?source=user&name=rev", false, R"(404 {"error":"Project not found"})"},
        {"/api/projects/p/agent?source=user&name=rev", true, R"(404 {"error":"Agent not found"})"},
        {"/api/projects/p/agent?source=workspace&name=rev&other=1", true, "204 "},
    };
    for (const auto& c : cases) {
        auto req = http::Request::make("DELETE", c.target);
        auto r = run_task([&] { return agents::delete_agent(req, c.known_project ? lookup : nowhere); });
        EXPECT_EQ(answer(r), c.outcome) << c.target;
    }
}

TEST(RegistryRoute, ListsTheCachedDocumentWithTheInstallState) {
    test::TestServer server([](http::Request&) -> Task<http::Response> {
        co_return http::json_text(
            200,
            R"({"version":"1","agents":[{"id":"a","name":"A","version":"2","distribution":{"uvx":{"package":"p"}}}]})");
    });
    kestrova::registry::RegistrySource source{"http://127.0.0.1:" + std::to_string(server.port()) + "/r.json"};
    // The test server speaks plain HTTP, so the source has to permit an http address.
    source.allow_plain_http = true;
    kestrova::registry::RegistryCache cache(source);
    auto installed = []() -> Task<std::vector<kestrova::registry::InstalledAgent>> {
        // The installed version 1 differs from the listed version 2, so mixing up version and
        // installedVersion would show.
        co_return std::vector<kestrova::registry::InstalledAgent>{{"a", "1"}};
    };
    // Fields the document lacks are filled in: an empty description, an empty authors list, and
    // null for repository, license and icon.
    EXPECT_EQ(
        answer(run_task([&] { return registry::list_registry(cache, installed); })),
        R"(200 [{"id":"a","name":"A","version":"2","description":"","repository":null,"authors":[],"license":null,"icon":null,"installable":true,"distributionType":"uvx","installed":true,"installedVersion":"1"}])");
}

}  // namespace
}  // namespace kestrova::routes
