// The manager against an agent written on the protocol's own TypeScript SDK
// (installed by scripts/test-setup).
#include <gtest/gtest.h>

#include "harness.hpp"
#include "record/api.hpp"
#include "support/test_paths.hpp"

namespace kestrova::acp_manager::test {
namespace {

namespace fs = std::filesystem;
using acp::AcpEvent;

// Runs the manager against a real agent process started with node. GoogleTest builds a new fixture
// for each test, so every test has its own manager, log and sessions.
class SdkAgent : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp makes GoogleTest skip the test body, so a missing SDK gives this
    // one hint instead of a string of spawn errors.
    void SetUp() override {
        ASSERT_TRUE(fs::exists(script.parent_path() / "node_modules" / "@agentclientprotocol" / "sdk"))
            << "run scripts/test-setup first";
    }
    // With login set, the agent gets an environment variable that makes it demand authentication
    // before it opens a session.
    settings::AgentEntry agent(bool login = false) const {
        settings::AgentEntry entry;
        entry.id = "sdk";
        entry.command = "node";
        entry.args = {script.string()};
        if (login) entry.env.insert_or_assign("KAGENT_LOGIN", "1");
        return entry;
    }
    // Searches from the back and returns the newest chunk alone, without joining earlier ones. The
    // result is empty when there is no chunk or the chunk has no text field.
    std::string last_chunk_text(const std::vector<SequencedEvent>& events) {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (auto* chunk = it->event->get_if<AcpEvent::MessageChunk>()) return chunk->content.value("text", "");
        return {};
    }

    fs::path script = kestrova::test::sdk_agent_dir() / "manager_agent.mjs";
    ManagerHarness h;
};

TEST_F(SdkAgent, PromptTurnWithAPermissionQuestion) {
    h.services->locked([&] { return h.services->auto_approve = "ask"; });
    auto info = h.spawn(h.request("sdk", agent()));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->session_resume_method, "new");
    // Goes through the record layer, so the field name agentInfo is checked in its serialised form
    // too.
    EXPECT_EQ(record::to_value(*info)["agentInfo"],
              Json::parse(R"({"name":"sdk-manager-agent","title":"SDK agent","version":"1.0.0"})"));
    EXPECT_EQ((*info->modes)["currentModeId"], "code");
    auto events = h.events("sdk");
    ASSERT_TRUE(h.send("sdk", prompt("hello")));
    auto asked = events.until("permission_request");
    ASSERT_FALSE(asked.empty());
    auto* question = asked.back().event->get_if<AcpEvent::PermissionRequest>();
    EXPECT_EQ(question->options.size(), 2u);
    ASSERT_TRUE(
        h.send("sdk", AcpCommand::PermissionResponse{question->request_id, PermissionOutcome::selected, "allow"}));
    auto rest = events.until("prompt_end");
    ASSERT_FALSE(rest.empty());
    // The agent sends back the option it received, which shows that the answer made the full round
    // trip.
    EXPECT_EQ(last_chunk_text(rest), "permission:allow");
    EXPECT_EQ(rest.back().event->get_if<AcpEvent::PromptEnd>()->stop_reason, "EndTurn");
    // Joining the two reads lets the numbering check cover the seam between them, from
    // permission_request to the first event after it.
    asked.insert(asked.end(), rest.begin(), rest.end());
    for (std::size_t i = 1; i < asked.size(); ++i) EXPECT_EQ(asked[i].seq, asked[i - 1].seq + 1);
}

TEST_F(SdkAgent, LoginThenSession) {
    auto spawned = h.spawn(h.request("login", agent(true)));
    // The spawn fails for lack of a login, yet the session id stays usable: the Authenticate
    // commands below go to the same agent under the same id.
    ASSERT_FALSE(spawned);
    auto* required = std::get_if<SpawnError::AuthRequired>(&spawned.error().value);
    ASSERT_TRUE(required);
    EXPECT_EQ(required->auth_methods, Json::parse(R"([{"id":"token","name":"Token","description":"Use a token"}])"));

    // Each attempt needs a new reply pair, since the reply is moved into the command. If no answer
    // comes, value() throws and the test fails.
    auto login = [&](const std::string& method) {
        auto [reply, answer] = AuthenticateReply::create();
        EXPECT_TRUE(h.send("login", AcpCommand::Authenticate{method, std::move(reply)}));
        return spawn_future(h.io.executor(), [&]() { return answer.wait(); }).get().value();
    };
    // A refused method leaves the agent waiting, so the second attempt can succeed without another
    // spawn.
    auto wrong = login("password");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message(), "authenticate failed: Unknown auth method password");
    auto session = login("token");
    ASSERT_TRUE(session) << session.error().message();
    // The reply to a good login already carries the id of the opened session, so prompts can
    // follow directly.
    EXPECT_EQ(session->acp_session_id, "sdk-1");

    auto events = h.events("login");
    ASSERT_TRUE(h.send("login", prompt("ping")));
    auto turn = events.until("prompt_end");
    ASSERT_FALSE(turn.empty());
    EXPECT_EQ(last_chunk_text(turn), "echo:ping");
}

// Covers the three outcomes of asking for an earlier session: one the agent can load, one it can
// only resume, and one it does not know. The last starts a new session, and the method then reads
// injected.
TEST_F(SdkAgent, LoadResumeOrNew) {
    struct Case {
        const char* acp_session_id;
        const char* method;
    };
    for (auto [id, method] :
         std::vector<Case>{{"sdk-known", "load"}, {"sdk-resumable", "resume"}, {"gone", "injected"}}) {
        // Each case has its own manager id. Using one id again would attach to the running session
        // and report load whatever the agent can do.
        auto request = h.request(std::string("restore-") + id, agent());
        request.acp_session_id = id;
        auto info = h.spawn(request);
        ASSERT_TRUE(info) << id;
        EXPECT_EQ(info->session_resume_method, method) << id;
        // For gone, the requested id is given up and the id of the new session, sdk-1, is
        // reported. In the other cases the requested id is kept.
        EXPECT_EQ(info->acp_session_id, std::string(method) == "injected" ? "sdk-1" : id);
    }
}

TEST_F(SdkAgent, CancelModesModelsAndOptions) {
    ASSERT_TRUE(h.spawn(h.request("cfg", agent())));
    auto events = h.events("cfg");
    ASSERT_TRUE(h.send("cfg", prompt("wait")));
    // The cancel should meet a running turn, so the test waits for its start first.
    ASSERT_FALSE(events.until("prompt_start").empty());
    ASSERT_TRUE(h.send("cfg", AcpCommand::Cancel{}));
    auto cancelled = events.until("prompt_end");
    ASSERT_FALSE(cancelled.empty());
    EXPECT_EQ(cancelled.back().event->get_if<AcpEvent::PromptEnd>()->stop_reason, "Cancelled");

    ASSERT_TRUE(h.send("cfg", AcpCommand::SetMode{"ask"}));
    auto mode = events.until("session_state");
    ASSERT_FALSE(mode.empty());
    EXPECT_EQ((*mode.back().event->get_if<AcpEvent::SessionState>()->modes)["currentModeId"], "ask");
    ASSERT_TRUE(h.send("cfg", AcpCommand::SetMode{"poetry"}));
    ASSERT_TRUE(h.send("cfg", AcpCommand::SetModel{"fast"}));
    ASSERT_TRUE(h.send("cfg", AcpCommand::SetModel{"huge"}));
    ASSERT_TRUE(h.send("cfg", AcpCommand::SetConfigOption{"effort", "high"}));
    ASSERT_TRUE(h.send("cfg", AcpCommand::SetConfigOption{"colour", "red"}));
    // As commands are handled in order, the prompt_start of this prompt marks the point where all
    // five changes before it are settled.
    ASSERT_TRUE(h.send("cfg", prompt("done")));
    auto rest = events.until("prompt_start");
    std::vector<std::string> errors;
    for (auto& e : rest)
        if (auto* error = e.event->get_if<AcpEvent::Error>()) errors.push_back(error->message);
    // Of the five changes, poetry, huge and colour are refused, which leaves three errors in the
    // order sent.
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_TRUE(errors[0].starts_with("[config] Failed to set mode: Invalid params")) << errors[0];
    EXPECT_EQ(errors[1], "[config] Failed to set model: No model huge");
    EXPECT_EQ(errors[2], "[config] Failed to set colour: No option colour");
    auto state = h.manager->get_session_state("cfg");
    std::lock_guard lock(state->mutex);
    // The refused change to poetry must leave the last accepted mode in place.
    EXPECT_EQ((*state->modes)["currentModeId"], "ask");
}

TEST_F(SdkAgent, AgentTerminalsAndTeardown) {
    ASSERT_TRUE(h.spawn(h.request("term", agent())));
    auto events = h.events("term");
    ASSERT_TRUE(h.send("term", prompt("terminal")));
    auto turn = events.until("prompt_end");
    ASSERT_FALSE(turn.empty());
    // With exceptions turned off, bad text gives a discarded value that is not an object, so the
    // assertion below can print what the agent sent.
    auto report = Json::parse(last_chunk_text(turn), nullptr, false);
    ASSERT_TRUE(report.is_object()) << last_chunk_text(turn);
    EXPECT_EQ(report["output"], "sdk-out");
    EXPECT_EQ(report["running"], true);
    EXPECT_TRUE(report["signal"].is_string());

    std::uint32_t pid = 0;
    // The log is the source of the agent's process id. The 28 is the length of the searched text,
    // process spawned id=term pid=, so it has to change with the session name. A later match
    // replaces an earlier one.
    for (const auto& l : h.log.all())
        if (auto at = l.find("process spawned id=term pid="); at != std::string::npos)
            pid = static_cast<std::uint32_t>(std::stoul(l.substr(at + 28)));
    ASSERT_NE(pid, 0u);
    h.destroy("term");
    // There is no polling here: the whole process group must be gone by the time destroy returns.
    EXPECT_FALSE(group_alive(pid));
}

}  // namespace
}  // namespace kestrova::acp_manager::test
