// The agent list and the command lookup of the agent-session routes.
#include <gtest/gtest.h>

#include "support/session_fixture.hpp"
#include "terminal/command_path.hpp"

namespace kestrova::test {
namespace {

// The name holds quotes around the id, so the listing has to escape them to remain valid JSON.
settings::AgentEntry agent(std::string id, std::string mode, std::optional<std::string> icon) {
    settings::AgentEntry a;
    a.id = id;
    a.name = "Name \"" + id + "\"";
    a.mode = std::move(mode);
    a.command = "run-" + id;
    a.icon = std::move(icon);
    return a;
}

TEST(AcpAgentRoutes, ListsTheAgentsThatSpeakTheProtocol) {
    auto doc = settings::default_settings();
    // The "pty" agent stands between the two "acp" ones: the answer must leave it out and keep the
    // order of the others. The missing icon of "b" is written as null, not dropped.
    doc.agents = {agent("a", "acp", "i.png"), agent("p", "pty", std::nullopt), agent("b", "acp", std::nullopt)};
    TestApp app({.document = doc});
    auto answer = app.client().get("/api/acp/agents");
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.body, R"([{"id":"a","name":"Name \"a\"","command":"run-a","icon":"i.png"},)"
                           R"({"id":"b","name":"Name \"b\"","command":"run-b","icon":null}])");
}

TEST(AcpAgentRoutes, CheckCommandAnswersThePathOrNull) {
    TestApp app;
    auto client = app.client();
    auto found = client.send(json_request("POST", "/api/acp/check-command", R"({"command":"sh"})"));
    // The expected path is looked up, since the place of sh differs between systems. The lookup is
    // dereferenced unchecked, so sh must be on the PATH.
    EXPECT_EQ(found.body, R"({"found":true,"path":")" + *terminal::find_in_path("sh") + R"("})");
    auto missing = client.send(json_request("POST", "/api/acp/check-command", R"({"command":"no-such-program-x"})"));
    EXPECT_EQ(missing.body, R"({"found":false,"path":null})");
}

}  // namespace
}  // namespace kestrova::test
