// Spawn, authenticate, status and the removal routes over live connections
// of the fake agent.
#include <gtest/gtest.h>

#include "support/live_agent_app.hpp"

namespace kestrova::test {
namespace {

// An empty behaviour object for the fake agent, used where a test needs a connection but no
// particular steps.
const ordered_json quiet = ordered_json::object();

HttpRequest del(std::string target) { return HttpRequest{"DELETE", std::move(target), {}, {}}; }

settings::AgentEntry agent_named(std::string id, std::string command, std::vector<std::string> args = {}) {
    settings::AgentEntry agent;
    agent.id = std::move(id);
    // Reads agent.id and not the parameter, which has already been moved from.
    agent.name = agent.id;
    agent.mode = "acp";
    agent.command = std::move(command);
    agent.args = std::move(args);
    return agent;
}

TEST(SpawnRoute, DescribesTheSessionOrClassifiesTheFailure) {
    // Two ways to fail: the command of "missing" does not exist, so no process starts, while
    // "dies" does start and then exits as its first step, before initialization is complete.
    LiveApp t(quiet, {},
              {agent_named("missing", "no-such-agent-command"),
               fake_agent(ordered_json{{"steps", {{{"exit", 3}}}}}, "dies")});
    auto c = t.client();

    auto spawned = c.send(
        json_request("POST", "/api/acp/spawn", R"({"projectId":"p1","agentId":"fake","sessionId":null})"));
    ASSERT_EQ(spawned.status, 200u) << spawned.body;
    auto info = ordered_json::parse(spawned.body);
    // The key list is compared in order, so moving a field in the answer breaks the test as well
    // as dropping one.
    EXPECT_EQ(keys_of(info), (std::vector<std::string>{"sessionId", "acpSessionId", "sessionResumeMethod", "agentInfo",
                                                       "modes", "configOptions", "commands"}));
    const auto id = info["sessionId"].get<std::string>();
    // The request sent a null sessionId, so the server made one up; 36 characters is the length of
    // a UUID in text form. It is separate from acpSessionId, which here is "fake-session".
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(info["acpSessionId"], "fake-session");
    EXPECT_EQ(info["sessionResumeMethod"], "new");
    EXPECT_TRUE(info["agentInfo"].is_null());
    EXPECT_TRUE(t.manager().is_alive(id));
    auto status = t.status(id);
    EXPECT_EQ(keys_of(status), (std::vector<std::string>{"alive", "isProcessing", "lastSeq"}));
    EXPECT_EQ(status["alive"], true);

    struct Case {
        std::string body;
        unsigned status;
        std::string answer;
    };
    // In the first case agent and project are both unknown, and the answer shows that the agent is
    // looked up first. A command that cannot be started also names itself in agentCommand, so a
    // client can say what to install.
    for (
        const auto& k : std::vector<Case>{
            {R"({"projectId":"nope","agentId":"nope"})", 404, R"({"error":"Agent not found"})"},
            {R"({"projectId":"nope","agentId":"fake"})", 404, R"({"error":"Project not found"})"},
            {R"({"projectId":"p1","agentId":"missing","sessionId":"m"})", 500,
             R"({"error":"Could not start the agent — check that the command is installed","errorType":"spawn_failed","agentCommand":"no-such-agent-command"})"},
        }) {
        auto answer = c.send(json_request("POST", "/api/acp/spawn", k.body));
        EXPECT_EQ(answer.status, k.status) << k.body;
        EXPECT_EQ(answer.body, k.answer) << k.body;
    }
    auto died = c.send(
        json_request("POST", "/api/acp/spawn", R"({"projectId":"p1","agentId":"dies","sessionId":"d"})"));
    EXPECT_EQ(died.status, 500u);
    auto failure = ordered_json::parse(died.body);
    EXPECT_EQ(failure["errorType"], "init_failed");
    // Only the start of the message is compared; the part after the dash is left open.
    EXPECT_TRUE(failure["error"].get<std::string>().starts_with("Agent initialization failed — ")) << died.body;
    EXPECT_FALSE(t.manager().is_alive("d"));

    // A missing or wrongly typed field is 422, unlike the 404 for a well-formed id that is not
    // known.
    for (const char* body : {R"({"projectId":"p1"})", R"({"projectId":"p1","agentId":5})", R"({"agentId":"fake"})"})
        EXPECT_EQ(c.send(json_request("POST", "/api/acp/spawn", body)).status, 422u) << body;
}

// The session id names the session's history file: one that cannot be a
// file name is refused before any agent starts.
TEST(SpawnRoute, RefusesSessionIdsThatCannotNameAFile) {
    LiveApp t(quiet);
    auto c = t.client();
    // The last id is given its length, as the literal would otherwise end at the NUL and become
    // the acceptable "a".
    for (std::string id : {std::string("../x"), std::string("a/b"), std::string("/"), std::string(""), std::string("."),
                           std::string(".."), std::string("a\\b"), std::string("c:x"), std::string("a\0b", 3)}) {
        // Built as JSON and then dumped, so the backslash and the NUL arrive escaped and the
        // request stays well formed. The refusal is therefore about the id and not about broken
        // JSON.
        ordered_json body{{"sessionId", id}, {"projectId", "p1"}, {"agentId", "fake"}};
        auto answer = c.send(json_request("POST", "/api/acp/spawn", body.dump()));
        EXPECT_EQ(answer.status, 400u) << body.dump();
        EXPECT_EQ(answer.body, R"({"error":"Invalid sessionId"})") << body.dump();
        EXPECT_FALSE(t.manager().get_session_state(id)) << body.dump();
    }
    // Just the whole names "." and ".." are refused, not a name that begins with dots.
    EXPECT_EQ(t.spawn("..x").status, 200u) << "dots inside a name are fine";
}

TEST(AuthenticateRoute, UnknownAndAlreadyOpenSessions) {
    LiveApp t(quiet);
    ASSERT_EQ(t.spawn("s1").status, 200u);
    auto c = t.client();
    auto unknown = c.send(json_request("POST", "/api/acp/nobody/authenticate", R"({"methodId":"token"})"));
    EXPECT_EQ(unknown.status, 404u);
    EXPECT_EQ(unknown.body, R"({"error":"Connection not found"})");
    // The session exists, so the 422 comes from the missing methodId.
    EXPECT_EQ(c.send(json_request("POST", "/api/acp/s1/authenticate", "{}")).status, 422u);
    // An open session answers 401 with auth_failed, the same error type a client has to handle for
    // a failed login, and the message gives the actual reason.
    auto open = c.send(json_request("POST", "/api/acp/s1/authenticate", R"({"methodId":"token"})"));
    EXPECT_EQ(open.status, 401u);
    EXPECT_EQ(open.body,
              R"({"error":"Authentication failed: Session already authenticated","errorType":"auth_failed"})");
}

TEST(SessionRemoval, DeleteAndForceEndTheAgentConnection) {
    LiveApp t(quiet, {agent_tab("s1")});
    auto c = t.client();
    ASSERT_EQ(t.spawn("s1").status, 200u);
    // Unlike "s1", this session has no tab record in the settings, which is the state that the
    // force route is tested with below.
    ASSERT_EQ(t.spawn("orphan").status, 200u);

    EXPECT_EQ(ordered_json::parse(c.get("/api/sessions/live?projectId=p1").body).size(), 1u);
    EXPECT_EQ(c.get("/api/sessions/live?projectId=p2").body, "[]");
    // A repeated projectId is refused instead of one of the two being picked.
    EXPECT_EQ(c.get("/api/sessions/live?projectId=a&projectId=b").status, 400u);

    auto deleted = c.send(del("/api/sessions/s1"));
    EXPECT_EQ(deleted.status, 204u);
    EXPECT_EQ(deleted.body, "");
    EXPECT_FALSE(t.manager().is_alive("s1"));
    EXPECT_TRUE(t.app.saved().value().sessions.empty());
    // Both removal routes answer 404 with an empty body once the session is gone, so a client can
    // tell a repeated call from the first, which gave 204.
    for (const char* target : {"/api/sessions/s1", "/api/sessions/s1/close"}) {
        auto again = c.send(del(target));
        EXPECT_EQ(again.status, 404u) << target;
        EXPECT_EQ(again.body, "") << target;
    }

    // Force reaches a connection whose tab record is gone, and leaves the file alone.
    auto before = std::filesystem::last_write_time(t.app.settings_file());
    EXPECT_EQ(c.send(del("/api/sessions/orphan/force")).status, 204u);
    EXPECT_FALSE(t.manager().is_alive("orphan"));
    // An unchanged modification time shows that the settings were not saved again, as there was no
    // record to remove.
    EXPECT_EQ(std::filesystem::last_write_time(t.app.settings_file()), before);
    EXPECT_EQ(c.send(del("/api/sessions/orphan/force")).status, 404u);
}

TEST(SessionRemoval, FailedSaveAnswers500AfterTheAgentEnded) {
    LiveApp t(quiet, {agent_tab("s1"), agent_tab("s2")});
    auto c = t.client();
    ASSERT_EQ(t.spawn("s1").status, 200u);
    ASSERT_EQ(t.spawn("s2").status, 200u);
    // Comes after both spawns, so that just the saves made by the removals fail. Each removal ends
    // its agent and drops its tab from memory all the same; the 500 tells the client that the file
    // was not updated, not that the session is still there.
    break_settings_saves(t.app);
    auto closed = c.send(del("/api/sessions/s1/close"));
    EXPECT_EQ(closed.status, 500u);
    EXPECT_EQ(closed.body, "");
    auto forced = c.send(del("/api/sessions/s2/force"));
    EXPECT_EQ(forced.status, 500u);
    EXPECT_FALSE(t.manager().is_alive("s1"));
    EXPECT_FALSE(t.manager().is_alive("s2"));
    EXPECT_TRUE(t.app.live().sessions.empty()) << "the removal stays in memory";
}

}  // namespace
}  // namespace kestrova::test
