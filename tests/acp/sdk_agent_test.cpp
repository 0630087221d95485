/*
 * Runs a whole session against a real agent process started with node. It initializes, opens a
 * session and sends one prompt, then follows the events of that turn while the prompt request is
 * still open. During the turn the agent asks for permission and reads a file, so requests travel
 * both ways over one connection.
 */
#include <gtest/gtest.h>

#include "agent_harness.hpp"
#include "support/test_paths.hpp"

namespace kestrova::acp::test {
namespace {

namespace fs = std::filesystem;

// An agent written on the protocol's own SDK (installed by scripts/test-setup).
TEST(SdkAgent, InitializePromptTurnPermissionAndFileRead) {
    // The SDK check comes before the agent starts, so a missing setup gives a clear hint and not a
    // failed handshake.
    fs::path script = kestrova::test::sdk_agent_dir() / "agent.mjs";
    ASSERT_TRUE(fs::exists(script.parent_path() / "node_modules" / "@agentclientprotocol" / "sdk"))
        << "run scripts/test-setup first";
    FakeAgent agent(FakeAgent::Command{"node", {script.string()}}, PermissionPolicy::ask_via_ui);
    // Must exist before the prompt, because the agent reads it during the turn.
    write_file(agent.folder / "note.txt", "the note");

    // Sends one request and waits for its answer, which suits steps where the agent needs nothing
    // from the test meanwhile.
    auto call = [&](std::string method, Json params) {
        return agent.call([&]() { return agent.connection->request(method, params); });
    };
    auto init = call(
        "initialize",
        Json{{"protocolVersion", 1},
             {"clientCapabilities", {{"fs", {{"readTextFile", true}, {"writeTextFile", true}}}, {"terminal", true}}},
             {"clientInfo", {{"name", "kestrova"}, {"version", "0.1.0"}}}});
    ASSERT_TRUE(init) << init.error().display();
    EXPECT_EQ((*init)["protocolVersion"], 1);
    auto session = call("session/new", Json{{"cwd", agent.folder.path().string()}, {"mcpServers", Json::array()}});
    ASSERT_TRUE(session) << session.error().display();
    std::string session_id = (*session)["sessionId"];

    // The nested braces make "prompt" an array that holds one content object.
    Json prompt = {{"sessionId", session_id}, {"prompt", {{{"type", "text"}, {"text", "hi"}}}}};
    // Runs in the background because the turn cannot end until the loop below has answered the
    // permission question. Waiting here would block both sides.
    auto turn = spawn_future(agent.io.executor(),
                             [&]() { return agent.connection->request("session/prompt", prompt); });

    std::vector<std::string> seen;
    // Takes exactly the five events expected, as the comparison below also checks their order.
    for (int i = 0; i < 5; ++i) {
        auto event = agent.next_event();
        ASSERT_TRUE(event) << "after " << seen.size() << " events";
        // Answered inside the loop, since the last message depends on the choice.
        if (auto* q = event->get_if<AcpEvent::PermissionRequest>()) {
            seen.push_back("permission " + q->tool_call.dump());
            EXPECT_TRUE(agent.on_io([&] { return agent.client->resolve_permission(q->request_id, "allow"); }));
        } else if (auto* m = event->get_if<AcpEvent::MessageChunk>()) {
            seen.push_back("message " + m->content["text"].get<std::string>());
        } else if (auto* t = event->get_if<AcpEvent::ToolCall>()) {
            seen.push_back("tool_call " + t->tool_call.dump());
        }
    }
    // The file read sends no event of its own. It shows in the final message, which joins the
    // chosen option and the note's text, and in the log.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "message Hello ",
                        "message world",
                        R"(tool_call {"toolCallId":"call-1","title":"Read note","kind":"read"})",
                        R"(permission {"toolCallId":"call-1","title":"Read note"})",
                        "message allow:the note",
                    }));
    auto ended = turn.get();
    ASSERT_TRUE(ended) << ended.error().display();
    EXPECT_EQ((*ended)["stopReason"], "end_turn");
    EXPECT_TRUE(agent.log.contains("[acp-client] read_text_file called: path=" + (agent.folder / "note.txt").string()));
}

}  // namespace
}  // namespace kestrova::acp::test
