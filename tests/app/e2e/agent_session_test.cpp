// The agent session end to end: the server binary, the agent built on the
// protocol's own SDK (installed by scripts/test-setup), HTTP and the session
// socket, as the web client drives them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/eventually.hpp"
#include "support/http_client.hpp"
#include "support/process_probe.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_paths.hpp"
#include "support/ws_frames.hpp"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Set before main() runs, so sdk_agent_dir() must not depend on anything a test sets up.
const fs::path sdk_agent = kestrova::test::sdk_agent_dir() / "manager_agent.mjs";

// The body is taken as a JSON value and written out here, so callers cannot send malformed JSON by
// accident.
HttpRequest json(std::string method, std::string target, const ordered_json& body) {
    return HttpRequest{std::move(method), std::move(target), {{"content-type", "application/json"}}, body.dump()};
}

// The processes whose parent is `pid`, with their command lines.
std::map<int, std::string> children_of(int pid) {
    std::map<int, std::string> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        // Under /proc the directories with purely numeric names are the processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat_file(entry.path() / "stat");
        std::string stat;
        // A process can end between the listing and this read; it is then left out instead of
        // failing the test.
        if (!std::getline(stat_file, stat)) continue;
        // The line reads "pid (name) state parent ...", and the name may itself hold spaces and
        // brackets, so the search is for the last closing one. For "42 (a) b) S 7" the rest after
        // the bracket and the space is "S 7", giving state S and parent 7.
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        int parent = 0;
        fields >> state >> parent;
        // A zombie has already ended and merely waits to be collected by its parent, so it does
        // not count as a running child.
        if (parent != pid || state == "Z") continue;
        std::ifstream cmdline(entry.path() / "cmdline");
        std::string command((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        // The arguments in cmdline are separated by zero bytes; spaces make them readable and
        // searchable as one string.
        std::replace(command.begin(), command.end(), '\0', ' ');
        children.emplace(std::stoi(name), command);
    }
    return children;
}

// Starts a server with one project for each test. The members are destroyed in reverse order, so
// the server goes before the two directories it uses. The helpers speak plain HTTP to it, and the
// tests follow the order configure_agent(), new_tab(), spawn(), then the socket.
class AgentSession : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT in SetUp keeps the test body from running, so a missing SDK gives this
        // one clear message.
        ASSERT_TRUE(fs::exists(sdk_agent.parent_path() / "node_modules" / "@agentclientprotocol" / "sdk"))
            << "run scripts/test-setup first";
        // The server's own start-up child (systemctl, asked a moment after it
        // serves) is over before the test counts the server's children.
        write_file(bin.path() / "systemctl", "#!/bin/sh\nexit 1\n");
        // The script needs the execute right, or the search through PATH would pass over it and
        // find the real systemctl.
        fs::permissions(bin.path() / "systemctl", fs::perms::owner_all, fs::perm_options::add);
        // The fake directory goes first so that its systemctl wins, and the rest of PATH stays so
        // that `node` can still be found.
        const char* path = std::getenv("PATH");
        server = std::make_unique<ServerProcess>(
            ServerProcess::Options{{}, {{"PATH", bin.path().string() + ":" + (path ? path : "")}}, std::nullopt});
        ASSERT_TRUE(eventually([&] { return server->out().find("Tip: closing this terminal") != std::string::npos; }))
            << server->out();
        HttpClient c(server->port());
        auto created = c.send(json("POST", "/api/projects", {{"path", folder.path().string()}}));
        ASSERT_EQ(created.status, 201u) << created.body;
        project_id = ordered_json::parse(created.body)["id"].get<std::string>();
    }

    // Configures the SDK agent as agent "sdk" (asking for a login first when `login`).
    void configure_agent(bool login) {
        // `env` is spelled out as an object because empty braces would become null in this JSON
        // library. The braces around the script path make an array with one element.
        ordered_json agent{{"id", "sdk"},       {"name", "SDK agent"},          {"mode", "acp"},
                           {"command", "node"}, {"args", {sdk_agent.string()}}, {"env", ordered_json::object()}};
        if (login) agent["env"]["KAGENT_LOGIN"] = "1";
        // With "ask" the permission question reaches the client; both tests wait for it and answer
        // it themselves.
        auto put = client().send(
            json("PUT", "/api/settings", {{"agents", {agent}}, {"autoApprovePermissions", "ask"}}));
        // This ends only the helper when it fails; the calling test goes on.
        ASSERT_EQ(put.status, 200u) << put.body;
    }

    std::string new_tab() {
        auto tab = client().send(
            json("POST", "/api/projects/" + project_id + "/sessions", {{"agentId", "sdk"}, {"connectionMode", "acp"}}));
        EXPECT_EQ(tab.status, 201u) << tab.body;
        return ordered_json::parse(tab.body)["sessionId"].get<std::string>();
    }

    // Returns the whole response unchecked, because a refusal with 401 is the expected answer in
    // the login test.
    HttpResponse spawn(const std::string& session_id) {
        return client().send(
            json("POST", "/api/acp/spawn", {{"sessionId", session_id}, {"projectId", project_id}, {"agentId", "sdk"}}));
    }

    ordered_json status(const std::string& session_id) {
        return ordered_json::parse(client().get("/api/acp/" + session_id + "/status").body);
    }

    HttpClient client() const { return HttpClient(server->port()); }

    TempDir folder;
    TempDir bin;
    std::unique_ptr<ServerProcess> server;
    std::string project_id;
};

// Follows one session through its life: a turn cut off by a lost connection, catching up on what
// was missed, a second turn, the history and the kill. `last_seen` and `newest` carry the event
// numbers from one part to the next, so the order of the blocks matters.
TEST_F(AgentSession, PromptPermissionReconnectHistoryAndKill) {
    configure_agent(false);
    const auto id = new_tab();
    auto spawned = spawn(id);
    ASSERT_EQ(spawned.status, 200u) << spawned.body << server->err();
    auto info = ordered_json::parse(spawned.body);
    EXPECT_EQ(info["sessionId"], id);
    // The agent's own session id is kept apart from the server's, which is the one used in all
    // addresses.
    EXPECT_EQ(info["acpSessionId"], "sdk-1");
    EXPECT_EQ(info["agentInfo"],
              ordered_json::parse(R"({"name":"sdk-manager-agent","title":"SDK agent","version":"1.0.0"})"));
    EXPECT_EQ(info["modes"]["currentModeId"], "code");

    auto agents = children_of(server->pid());
    ASSERT_EQ(agents.size(), 1u);
    EXPECT_NE(agents.begin()->second.find("manager_agent.mjs"), std::string::npos);
    // Kept for the end of the test, where this very process has to be gone after the kill.
    const int agent_pid = agents.begin()->first;

    // The turn streams with rising numbers up to the permission question.
    std::uint64_t last_seen = 0;
    {
        WsClient ws(server->port(), "/api/acp/" + id + "/ws");
        ws.send_text(R"({"type":"prompt","text":"hello"})");
        auto asked = frames_until(ws, "permission_request");
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.front()["type"], "prompt_start");
        EXPECT_TRUE(consecutive(seqs_of(asked)));
        std::string text;
        for (const auto& f : asked)
            if (f["type"] == "message_chunk") text += f["content"]["text"].get<std::string>();
        EXPECT_EQ(text, "Hello world");
        const auto& question = asked.back();
        EXPECT_EQ(question["options"].size(), 2u);
        // The question is the last event this client reads, so its number marks where the next
        // connection has to continue.
        last_seen = question["seq"].get<std::uint64_t>();

        // The event names the field request_id, the answer names it requestId.
        ordered_json answer{{"type", "permission_response"},
                            {"requestId", question["request_id"]},
                            {"outcome", "selected"},
                            {"optionId", "allow"}};
        ws.send_text(answer.dump());
        // Gone before the rest of the turn arrives.
        ws.close();
    }
    // No client is connected now, so the turn has to finish and be logged without one.
    ASSERT_TRUE(eventually([&] { return status(id)["isProcessing"] == false; }));
    const auto newest = status(id)["lastSeq"].get<std::uint64_t>();
    // Both numbers are unsigned, so without this check the difference below could wrap to a huge
    // count. It also makes sure that at least one frame was missed before front() and back() are
    // used.
    ASSERT_GT(newest, last_seen);

    // Back with the last number seen: exactly the missed events, then live ones.
    {
        WsClient ws(server->port(), "/api/acp/" + id + "/ws?after_seq=" + std::to_string(last_seen));
        // With 7 as the last number seen and 11 as the newest, four frames are read, numbered 8 to
        // 11.
        std::vector<ordered_json> missed;
        while (missed.size() < newest - last_seen) missed.push_back(next_frame(ws));
        auto seqs = seqs_of(missed);
        EXPECT_EQ(seqs.front(), last_seen + 1);
        EXPECT_TRUE(consecutive(seqs));
        std::set<std::string> types;
        for (const auto& f : missed) types.insert(f["type"].get<std::string>());
        EXPECT_TRUE(types.contains("permission_resolved"));
        EXPECT_EQ(missed.back()["type"], "prompt_end");
        EXPECT_EQ(missed.back()["stop_reason"], "EndTurn");
        std::string text;
        for (const auto& f : missed)
            if (f["type"] == "message_chunk") text += f["content"]["text"].get<std::string>();
        // The agent repeats the chosen option in its text, which proves that the answer arrived
        // although the socket was closed right after sending it.
        EXPECT_EQ(text, "permission:allow");

        ws.send_text(R"({"type":"prompt","text":"again"})");
        auto next = frames_until(ws, "prompt_end");
        EXPECT_EQ(next.front()["seq"], newest + 1) << "nothing replayed twice, nothing skipped";
    }

    auto live = ordered_json::parse(client().get("/api/sessions/live").body);
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0]["lastMessage"], "again");

    // The history holds the turns (it is written a moment after the events).
    ordered_json history;
    // Each try stores its answer in `history`, so the checks below look at the same reading that
    // met the condition.
    ASSERT_TRUE(eventually([&] {
        history = ordered_json::parse(client().get("/api/acp/" + id + "/history").body);
        return history["messages"].size() >= 4;
    }));
    EXPECT_EQ(history["messages"][0]["role"], "user");
    EXPECT_EQ(history["messages"][0]["content"], "hello");

    auto killed = client().send(HttpRequest{"DELETE", "/api/acp/" + id, {}, {}});
    EXPECT_EQ(killed.status, 204u);
    EXPECT_TRUE(process_gone(agent_pid));
    EXPECT_TRUE(children_of(server->pid()).empty());
    // Comparing the whole object also shows that no field of the ended session is left in the
    // answer.
    EXPECT_EQ(status(id), ordered_json::parse(R"({"alive":false})"));
    EXPECT_EQ(server->stop(), 0);
}

// A refused spawn still leaves a connection behind, and its id is used for the login, the socket
// and the close.
TEST_F(AgentSession, LoginAndBadAnswers) {
    configure_agent(true);
    const auto id = new_tab();
    auto refused = spawn(id);
    ASSERT_EQ(refused.status, 401u) << refused.body;
    auto login = ordered_json::parse(refused.body);
    EXPECT_EQ(login["errorType"], "auth_required");
    EXPECT_EQ(login["authMethods"],
              ordered_json::parse(R"([{"id":"token","name":"Token","description":"Use a token"}])"));
    EXPECT_EQ(login["agentCommand"], "node");
    const auto connection = login["connectionId"].get<std::string>();

    // A wrong method is refused without ending the connection, so the right one can still follow
    // on the same id.
    auto wrong = client().send(json("POST", "/api/acp/" + connection + "/authenticate", {{"methodId", "password"}}));
    EXPECT_EQ(wrong.status, 401u);
    EXPECT_EQ(ordered_json::parse(wrong.body)["errorType"], "auth_failed");
    auto right = client().send(json("POST", "/api/acp/" + connection + "/authenticate", {{"methodId", "token"}}));
    ASSERT_EQ(right.status, 200u) << right.body;
    EXPECT_EQ(ordered_json::parse(right.body)["sessionId"], connection);
    // The agent session is opened by the login itself; no second spawn is needed.
    EXPECT_EQ(ordered_json::parse(right.body)["acpSessionId"], "sdk-1");

    // A number past the log: the reset frame first. Answers to unknown
    // questions change nothing; an option that was not offered dismisses.
    WsClient ws(server->port(), "/api/acp/" + connection + "/ws?after_seq=1000");
    EXPECT_EQ(next_frame(ws), ordered_json::parse(R"({"type":"session_reset"})"));
    ws.send_text(R"({"type":"prompt","text":"hello"})");
    auto asked = frames_until(ws, "permission_request");
    ASSERT_FALSE(asked.empty());
    // This one and the next must not settle the open question. Had the wrong id been accepted, the
    // text at the end would read "permission:allow". All three answers go over the same socket, so
    // these two arrive before the real one.
    ws.send_text(
        R"({"type":"permission_response","requestId":"no-such-question","outcome":"selected","optionId":"allow"})");
    ws.send_text(R"({"type":"permission_response"})");
    ordered_json answer{{"type", "permission_response"},
                        {"requestId", asked.back()["request_id"]},
                        {"outcome", "selected"},
                        {"optionId", "not-offered"}};
    ws.send_text(answer.dump());
    auto rest = frames_until(ws, "prompt_end");
    // The "Hello world" part was read together with the frames up to the question, so just the
    // text after the answer is collected here.
    std::string text;
    for (const auto& f : rest)
        if (f["type"] == "message_chunk") text += f["content"]["text"].get<std::string>();
    EXPECT_EQ(text, "permission:cancelled");

    auto closed = client().send(HttpRequest{"DELETE", "/api/sessions/" + connection + "/close", {}, {}});
    EXPECT_EQ(closed.body, R"({"action":"detached"})") << "a client still watches";
    ws.close();
    // The server may notice the closed socket a little later, so the request is repeated until
    // nobody is counted as watching and the session is really deleted.
    ASSERT_TRUE(eventually([&] {
        auto answer = client().send(HttpRequest{"DELETE", "/api/sessions/" + connection + "/close", {}, {}});
        return answer.body == R"({"action":"deleted"})";
    }));
    // Looked at once without waiting, so the agent has to be over by the time the deletion is
    // answered.
    EXPECT_TRUE(children_of(server->pid()).empty());
}

}  // namespace
}  // namespace kestrova::test
