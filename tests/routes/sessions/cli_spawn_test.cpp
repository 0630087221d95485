/*
 * Posts to the endpoint that starts a command-line program in a terminal and checks its three
 * effects: the answer, the terminal registered with the manager, and the tab added to the
 * settings. The first test goes through a fresh start, a repeat of it and a start for an existing
 * tab, each step building on the state left by the one before. The second covers a program that
 * cannot be found and requests that are refused.
 */
#include <gtest/gtest.h>

#include "support/session_fixture.hpp"
#include "terminal/command_path.hpp"
#include "terminal/terminal_manager.hpp"

namespace kestrova::test {
namespace {

class CliSpawn : public ::testing::Test {
protected:
    // document() reads folder_ while app_ is being built, so folder_ has to stay declared above
    // app_.
    CliSpawn() : app_({.document = document()}) {}
    settings::AppSettings document() {
        auto doc = settings::default_settings();
        doc.projects = {project("p1", folder_.path().string()), project("p2", "/")};
        // The positions differ on purpose: 3 in p1 and 7 in p2 show which tabs are counted when a
        // new one is placed.
        doc.sessions = {session("existing", "p2", 7), session("mine", "p1", 3)};
        return doc;
    }
    HttpResponse spawn(const std::string& body) {
        return client_.send(json_request("POST", "/api/auggie/spawn", body));
    }

    TempDir folder_;
    TestApp app_;
    HttpClient client_ = app_.client();
};

TEST_F(CliSpawn, StartsTheProgramInATerminalOnceAndAddsTheTab) {
    auto cat = *terminal::resolve_command_path("cat");
    auto first = spawn(R"({"projectId":"p1","sessionId":"t1","cliType":"cat","rows":30,"cols":100})");
    ASSERT_EQ(first.status, 200u) << first.body;
    // The bodies are compared as text, so the order of the keys is part of the check.
    EXPECT_EQ(first.body,
              ordered_json(
                  {{"terminalId", "t1"},
                   {"sessionId", "t1"},
                   {"command", cat},
                   {"shellInfo", {{"shell", cat}, {"args", ordered_json::array()}, {"cwd", folder_.path().string()}}}})
                  .dump());
    EXPECT_TRUE(app_.state().terminal_manager->has_terminal("t1"));
    auto saved = app_.saved().value();
    ASSERT_EQ(saved.sessions.size(), 3u);
    const auto& tab = saved.sessions[2];
    EXPECT_EQ(tab.id, "t1");
    EXPECT_EQ(tab.projectId, "p1");
    EXPECT_EQ(tab.title, "Session");
    // One past the highest position in p1, 3 + 1; counting the tabs of all projects would give 8.
    EXPECT_EQ(tab.tabOrder, 4);
    EXPECT_EQ(tab.cliType, "cat");
    EXPECT_EQ(tab.connectionMode, "pty");
    EXPECT_FALSE(tab.agentId);

    // The terminal is registered: the same request answers at once, without shellInfo.
    auto again = spawn(R"({"projectId":"p2","sessionId":"t1","cliType":"cat","fork":true})");
    EXPECT_EQ(again.status, 200u);
    EXPECT_FALSE(ordered_json::parse(again.body).contains("shellInfo"));
    EXPECT_EQ(app_.live().sessions.size(), 3u);

    // A tab of another project keeps its record; the terminal starts in the body's project.
    auto other = spawn(R"({"projectId":"p1","sessionId":"existing","cliType":"cat"})");
    EXPECT_EQ(other.status, 200u);
    EXPECT_EQ(ordered_json::parse(other.body)["shellInfo"]["cwd"], folder_.path().string());
    EXPECT_EQ(app_.live().sessions[0].projectId, "p2");
    EXPECT_EQ(app_.live().sessions.size(), 3u);
}

TEST_F(CliSpawn, FailuresAndRefusals) {
    ScopedEnv path("PATH", "/usr/bin:/bin");
    // Without this a path found under the earlier PATH could still be answered from the cache.
    terminal::clear_command_path_cache();
    auto missing = spawn(R"({"projectId":"p1","sessionId":"t2","cliType":"claude"})");
    EXPECT_EQ(missing.status, 500u);
    EXPECT_EQ(missing.body, R"({"error":"Command not found: Could not find 'claude' in PATH"})");
    auto doc = app_.live();
    ASSERT_EQ(doc.sessions.size(), 3u) << "the tab stays after a failed start";
    EXPECT_EQ(doc.sessions[2].title, "Claude");
    EXPECT_EQ(doc.sessions[2].cliType, "claude");

    auto unknown = spawn(R"({"projectId":"nope","cliType":"cat"})");
    EXPECT_EQ(unknown.status, 404u);
    EXPECT_EQ(unknown.body, R"({"error":"Project not found"})");
    // An argument, a path, a variable assignment and nothing at all: none is a plain program name,
    // and each is refused with 400.
    for (std::string cli : {"cat -A", "../cat", "A=1", ""}) {
        auto refused = spawn(ordered_json{{"projectId", "p1"}, {"cliType", cli}}.dump());
        EXPECT_EQ(refused.status, 400u) << cli;
        EXPECT_EQ(refused.body, R"({"error":"Invalid cliType"})");
    }
    // These bodies do not fit the expected types and give 422 instead: 70000 is past the 65535 of
    // a 16-bit number, fork is no boolean, cliType is null, and projectId is missing.
    for (std::string body : {R"({"projectId":"p1","rows":70000})", R"({"projectId":"p1","fork":"yes"})",
                             R"({"projectId":"p1","cliType":null})", R"({"cliType":"cat"})"})
        EXPECT_EQ(spawn(body).status, 422u) << body;
    // The two tabs from the start and t2 make three, so none of the refused requests left a tab
    // behind.
    EXPECT_EQ(app_.live().sessions.size(), 3u);
}

}  // namespace
}  // namespace kestrova::test
