/*
 * Tests the trial run that starts an agent, sends it the initialize request and reports the
 * outcome as JSON. A Python script plays the agent, and its first argument picks the behaviour:
 * describe itself, exit, refuse, ask the client for things, or hang. Most checks call the function
 * directly, and the last test goes through the HTTP route to fix its status codes and body.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>

#include "acp_manager/agent_test.hpp"
#include "support/eventually.hpp"
#include "support/process_probe.hpp"
#include "support/session_fixture.hpp"
#include "support/test_paths.hpp"

namespace kestrova::test {
namespace {

using kestrova::acp_manager::AgentTestOptions;
using kestrova::acp_manager::AgentTestRequest;
using kestrova::acp_manager::AgentTestResult;

// Debian's interpreter: the one the test packages install, without a version manager's shim in front.
const std::string python = "/usr/bin/python3";
const std::string init_agent = kestrova::test::source_dir().string() + "/tests/fixtures/init_agent.py";

AgentTestResult run(std::vector<std::string> args, AgentTestOptions options = {}) {
    // The interpreter expects the script path as its first argument, so it goes in front and the
    // caller's arguments reach the script.
    args.insert(args.begin(), init_agent);
    AgentTestRequest request{python, std::move(args), {}};
    return run_task([&]() { return kestrova::acp_manager::run_agent_test(request, options); });
}

TEST(AgentTest, AgentDescriptions) {
    struct Case {
        std::string info;
        std::string answer;
    };
    // A title that is not given becomes null, and the answer has its keys in a fixed order
    // whatever order the agent used: the second case sends version before name and gets name
    // first.
    for (const auto& c : std::vector<Case>{
             {R"({"name":"a","title":"A","version":"1"})",
              R"({"success":true,"agentInfo":{"name":"a","title":"A","version":"1"},"error":null})"},
             {R"({"version":"1","name":"a"})",
              R"({"success":true,"agentInfo":{"name":"a","title":null,"version":"1"},"error":null})"},
             {"-", R"({"success":true,"agentInfo":null,"error":null})"},
             {"null", R"({"success":true,"agentInfo":null,"error":null})"},
         }) {
        EXPECT_EQ(kestrova::acp_manager::agent_test_json(run({"info", c.info})), c.answer) << c.info;
    }
    // A name of the wrong type fails the whole test run and is not reported as a missing
    // description. Only the start of the text is compared, leaving the parser's wording free.
    auto malformed = run({"info", R"({"name":5,"version":"1"})"});
    EXPECT_FALSE(malformed.success);
    EXPECT_TRUE(malformed.error->starts_with("Initialize failed: ")) << *malformed.error;
}

TEST(AgentTest, FailuresAnswerTheirTexts) {
    // A command that cannot be found gets its own message, without the "Initialize failed" prefix
    // used once an agent has been started.
    AgentTestRequest missing{"no-such-agent-anywhere", {}, {}};
    auto not_found = run_task([&]() { return kestrova::acp_manager::run_agent_test(missing); });
    EXPECT_EQ(kestrova::acp_manager::agent_test_json(not_found),
              R"({"success":false,"agentInfo":null,"error":"Could not find 'no-such-agent-anywhere' in PATH"})");

    auto exited = run({"exit"});
    EXPECT_FALSE(exited.success);
    EXPECT_TRUE(exited.error->starts_with("Initialize failed: ")) << *exited.error;

    auto refused = run({"error"});
    // The agent's error message is followed by its error data, printed as JSON with an indent of
    // two spaces.
    EXPECT_EQ(refused.error, "Initialize failed: not today: {\n  \"why\": \"tired\"\n}");
}

TEST(AgentTest, ClientServesPermissionAndFilesButNoTerminals) {
    TempDir folder;
    write_file(folder / "note.txt", "from the folder");
    AgentTestOptions options;
    // The agent's file request is answered from this folder, so the title checked below can only
    // come from note.txt.
    options.cwd = folder.path();
    auto result = run({"ask"}, options);
    ASSERT_TRUE(result.success) << result.error.value_or("");
    // The agent has no other way to report, so it returns what it received in its own description:
    // the permission answer as name, the file text as title and the error code of the terminal
    // request as version.
    EXPECT_EQ(result.agent_info["name"], "yes") << "permission questions are approved";
    EXPECT_EQ(result.agent_info["title"], "from the folder");
    EXPECT_EQ(result.agent_info["version"], "-32601") << "terminal requests are refused";
}

TEST(AgentTest, HangingAgentIsEndedWithItsGroupAtTheLimit) {
    TempDir folder;
    auto pid_file = folder / "pids";
    AgentTestOptions options;
    // Long enough for the interpreter to start and write both pids, which the checks below need,
    // and short enough to keep the test quick.
    options.limit = std::chrono::seconds(2);
    auto started = std::chrono::steady_clock::now();
    auto result = run({"hang", pid_file.string()}, options);
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(kestrova::acp_manager::agent_test_json(result),
              R"({"success":false,"agentInfo":null,"error":"Agent test timed out after 2 seconds"})");
    EXPECT_GE(took, options.limit);
    // The upper bound leaves 8 seconds for ending the processes, so the run has to finish between
    // 2 and 10 seconds.
    EXPECT_LT(took, options.limit + std::chrono::seconds(8));

    // The zeros matter: if the file was never written, the reads leave no valid pid and the check
    // on agent fails, instead of probing a random process.
    int agent = 0, child = 0;
    std::ifstream(pid_file) >> agent >> child;
    ASSERT_GT(agent, 0) << "the agent wrote its pids before the limit";
    EXPECT_TRUE(eventually([&] { return process_gone(agent); }));
    EXPECT_TRUE(eventually([&] { return process_gone(child); })) << "the agent's own child ends with its group";
}

TEST(AgentTest, RouteAnswersEveryOutcomeWith200) {
    TestApp app;
    auto c = app.client();
    auto ok = c.send(json_request("POST", "/api/acp/test-agent",
                                  ordered_json{{"command", python},
                                               {"args", {init_agent, "info", R"({"name":"n","version":"2"})"}},
                                               {"env", {{"EXTRA", "1"}}}}
                                      .dump()));
    EXPECT_EQ(ok.status, 200u);
    EXPECT_EQ(ok.body, R"({"success":true,"agentInfo":{"name":"n","title":null,"version":"2"},"error":null})");
    // A failed trial is still a successful request, so the failure is told in the body and not by
    // the status.
    auto missing = c.send(json_request("POST", "/api/acp/test-agent", R"({"command":"no-such-agent-anywhere"})"));
    EXPECT_EQ(missing.status, 200u);
    EXPECT_EQ(ordered_json::parse(missing.body)["success"], false);
    // Only a body of the wrong shape is refused with 422: here the command is missing, and next an
    // environment value is a number instead of a string.
    EXPECT_EQ(c.send(json_request("POST", "/api/acp/test-agent", R"({"args":[]})")).status, 422u);
    EXPECT_EQ(c.send(json_request("POST", "/api/acp/test-agent", R"({"command":"x","env":{"A":1}})")).status, 422u);
}

}  // namespace
}  // namespace kestrova::test
