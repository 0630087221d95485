// Logins, session restore, agent terminals, teardown, the idle clean-up and
// agents that misbehave.
#include <gtest/gtest.h>

#include <csignal>
#include <future>

#include "acp/history_file.hpp"
#include "acp_manager/cleanup_task.hpp"
#include "acp_manager/establish.hpp"
#include "harness.hpp"
#include "record/api.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

namespace kestrova::acp_manager::test {
namespace {

using acp::AcpEvent;

// The reply half travels with the command while the answer half stays here. Each way to fail has
// its own text: the command was not accepted, no answer came, or the manager answered with an
// error, whose message is passed on.
std::expected<AuthenticatedSession, std::string> authenticate(ManagerHarness& h, const std::string& id,
                                                              const std::string& method) {
    auto [reply, answer] = AuthenticateReply::create();
    if (!h.send(id, AcpCommand::Authenticate{method, std::move(reply)})) return std::unexpected("not sent");
    // The lambda may refer to the local answer because get() blocks until the wait is over.
    auto got = spawn_future(h.io.executor(), [&]() { return answer.wait(); }).get();
    if (!got) return std::unexpected("no answer");
    if (!*got) return std::unexpected(got->error().message());
    return **got;
}

// Replies given as a list are used up in order, one per request. The first session/new demands a
// login and the second succeeds; the first authenticate is refused and the second accepted. The
// order decides the outcome, not the method id the test sends.
Json login_agent() {
    return Json::parse(R"({
        "initialize": {"protocolVersion":1,"agentCapabilities":{},
                       "agentInfo":{"name":"fake","version":"1.0"},
                       "authMethods":[{"id":"login","name":"Log in"},
                                      {"id":"key","name":"API key","description":"Paste a key"}]},
        "responses": {
            "session/new": [{"error":{"code":-32000,"message":"Authentication required"}},
                            {"result":{"sessionId":"after-login","modes":{"currentModeId":"code","availableModes":[]}}}],
            "authenticate": [{"error":{"code":-32000,"message":"bad method"}}, {"result":{}}]}})");
}

// The spawn answers with an error yet leaves the connection running, so the same id can be used to
// log in. A refused attempt does not end that wait, and the session is created only after an
// accepted one.
TEST(Lifecycle, AnAgentThatNeedsALoginWaitsForAuthenticate) {
    ManagerHarness h;
    auto spawned = h.spawn("auth", login_agent());
    ASSERT_FALSE(spawned);
    auto* required = std::get_if<SpawnError::AuthRequired>(&spawned.error().value);
    ASSERT_TRUE(required);
    EXPECT_EQ(required->message, "ACP initialization failed: ACP new_session failed: Authentication required");
    EXPECT_EQ(required->connection_id, "auth");
    // The first method has no description in the scenario; it is reported as an explicit null
    // rather than left out.
    EXPECT_EQ(required->auth_methods, Json::parse(R"([{"id":"login","name":"Log in","description":null},
                                                       {"id":"key","name":"API key","description":"Paste a key"}])"));
    EXPECT_TRUE(h.manager->is_alive("auth"));
    EXPECT_TRUE(h.log.contains("[acp] new_session auth error with 2 auth methods available, entering auth flow"));
    auto events = h.events("auth");

    auto refused = authenticate(h, "auth", "wrong");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "authenticate failed: bad method");
    auto session = authenticate(h, "auth", "login");
    ASSERT_TRUE(session) << session.error();
    EXPECT_EQ(session->acp_session_id, "after-login");
    EXPECT_EQ(session->session_resume_method, "new");
    // Comparing the text and not the parsed value also fixes the order of the keys and the nulls
    // for absent fields.
    EXPECT_EQ(record::to_json_text(*session),
              R"({"acpSessionId":"after-login","sessionResumeMethod":"new",)"
              R"("agentInfo":{"name":"fake","title":null,"version":"1.0"},)"
              R"("modes":{"currentModeId":"code","availableModes":[]},"configOptions":null,"commands":null})");
    // Both attempts reached the agent, so even "wrong", which is not among the offered methods, is
    // passed on for the agent to judge.
    auto logins = records(h.record_file());
    EXPECT_EQ(std::count_if(logins.begin(), logins.end(),
                            [](const Json& r) { return r.value("method", "") == "authenticate"; }),
              2);

    // The session now works like any other, and its events reach the log.
    ASSERT_TRUE(h.send("auth", prompt("hello")));
    auto turn = events.until("prompt_end");
    ASSERT_FALSE(turn.empty());
    // The subscription dates from before the login, so a first sequence number of 1 shows that the
    // login itself published no event.
    EXPECT_EQ(turn.front().seq, 1u);
    // Spawning an id that is already alive joins the existing connection: the session id and agent
    // details are the earlier ones, and the empty scenario passed here is not played.
    auto attached = h.spawn("auth", Json::object());
    ASSERT_TRUE(attached);
    EXPECT_EQ(attached->acp_session_id, "after-login");
    EXPECT_EQ(attached->agent_info, Json::parse(R"({"name":"fake","title":null,"version":"1.0"})"));
}

// Each case leaves the connection waiting for a login and then ends the wait in a different way.
// The log tells the reasons apart, and in each case the connection must go away by itself.
TEST(Lifecycle, TheLoginWaitEnds) {
    struct Case {
        const char* name;
        std::function<void(ManagerHarness&)> act;  // after the spawn answered AuthRequired
        const char* outcome;
    };
    std::vector<Case> cases = {
        {"time limit", [](ManagerHarness&) {}, "Authentication timed out after 0.5 seconds"},
        {"cancel", [](ManagerHarness& h) { h.send("w", AcpCommand::Cancel{}); }, "Authentication cancelled"},
        {"destroyed", [](ManagerHarness& h) { h.destroy("w"); }, "Command channel closed during auth wait"},
    };
    for (const auto& c : cases) {
        ManagerOptions options;
        // This limit applies to all three cases. Cancel and destroy have to take effect within the
        // half second, or the log would show the timeout instead.
        options.auth_timeout = std::chrono::milliseconds(500);
        ManagerHarness h(options);
        ASSERT_FALSE(h.spawn("w", login_agent())) << c.name;
        // A prompt sent while waiting is dropped, not run after a login.
        h.send("w", prompt("dropped"));
        // The prompt is already queued ahead of this action, so the wait has to read past it to
        // notice a cancel.
        c.act(h);
        ASSERT_TRUE(eventually([&] { return h.log.contains(c.outcome); })) << c.name;
        // Polled, because the log line can appear before the connection has finished closing.
        EXPECT_TRUE(eventually([&] { return !h.manager->is_alive("w"); })) << c.name;
        // Looked at only after the connection has ended, so that a delayed prompt has had its
        // chance to show up.
        for (auto& r : records(h.record_file())) EXPECT_NE(r.value("method", ""), "session/prompt") << c.name;
    }
}

// The scenario offers no login methods, so there is nothing a client could choose from. The same
// kind of error is then a plain failure, and no session state is left behind under the id.
TEST(Lifecycle, ALoginFailureWithoutMethodsFailsTheSpawn) {
    ManagerHarness h;
    Json scenario = Json::parse(R"({"responses":{"session/new":{"error":{"code":-32000,"message":"Not logged in"}}}})");
    auto spawned = h.spawn("nm", scenario);
    ASSERT_FALSE(spawned);
    EXPECT_EQ(std::get<SpawnError::Plain>(spawned.error().value).message,
              "ACP initialization failed: ACP new_session failed: Not logged in");
    EXPECT_FALSE(h.manager->get_session_state("nm"));
}

// Letter case does not matter. Some phrases are enough alone, such as "unauthorized" or "not
// logged in". "auth" counts only together with a word such as "required" or "failed", and
// "required" without "auth" does not count, as the last two rows show.
TEST(Lifecycle, LoginFailureTextsAreRecognised) {
    struct Case {
        const char* text;
        bool login;
    };
    for (auto [text, login] : std::vector<Case>{{"Authentication required", true},
                                                {"UNAUTHORIZED access", true},
                                                {"Please log in: login required", true},
                                                {"user not logged in", true},
                                                {"OAuth token FAILED", true},
                                                {"auth: Required", true},
                                                {"auth server unreachable", false},
                                                {"a required field is missing", false}})
        EXPECT_EQ(is_auth_failure(text), login) << text;
}

// With an old session id the manager tries session/load, then session/resume, each only if the
// agent announced it, and falls back to session/new. That fallback is reported as "injected",
// while "new" is kept for a spawn that had no old id. In the third case load is announced but
// fails, resume is announced and succeeds, so the agent sees load and resume and no session/new.
TEST(Lifecycle, TheSessionCascadeRestoresOrInjects) {
    struct Case {
        const char* name;
        const char* capabilities;
        const char* responses;
        std::optional<std::string> acp_session_id;
        const char* method;
        std::vector<std::string> requests;  // session requests the agent saw
    };
    std::vector<Case> cases = {
        {"load",
         R"({"loadSession":true})",
         R"({"session/load":{"result":{"modes":{"currentModeId":"m"}}}})",
         "old-1",
         "load",
         {"session/load"}},
        {"load fails, no resume",
         R"({"loadSession":true})",
         R"({"session/load":{"error":{"code":-32000,"message":"gone"}}})",
         "old-1",
         "injected",
         {"session/load", "session/new"}},
        {"load fails, resume",
         R"({"loadSession":true,"sessionCapabilities":{"resume":{}}})",
         R"({"session/load":{"error":{"code":-32000,"message":"gone"}},"session/resume":{"result":{}}})",
         "old-1",
         "resume",
         {"session/load", "session/resume"}},
        {"resume only",
         R"({"sessionCapabilities":{"resume":{}}})",
         R"({"session/resume":{"error":{"code":-32000,"message":"no"}}})",
         "old-1",
         "injected",
         {"session/resume", "session/new"}},
        {"nothing to restore with", "{}", "{}", "old-1", "injected", {"session/new"}},
        {"fresh", R"({"loadSession":true})", "{}", std::nullopt, "new", {"session/new"}},
    };
    for (const auto& c : cases) {
        // A new harness for each case gives it an empty record file, so requests from an earlier
        // case cannot be counted.
        ManagerHarness h;
        Json scenario = Json::object();
        scenario["initialize"] = Json::object();
        scenario["initialize"]["protocolVersion"] = 1;
        scenario["initialize"]["agentCapabilities"] = Json::parse(c.capabilities);
        scenario["responses"] = Json::parse(c.responses);
        auto request = h.request("cascade", h.scripted(scenario));
        // Without an id nothing is restored, even if the agent can load sessions, as the "fresh"
        // case shows.
        request.acp_session_id = c.acp_session_id;
        auto info = h.spawn(request);
        ASSERT_TRUE(info) << c.name;
        EXPECT_EQ(info->session_resume_method, c.method) << c.name;
        std::vector<std::string> seen;
        // The prefix leaves out initialize and other traffic while keeping the order of arrival,
        // which the comparison below depends on.
        for (auto& r : records(h.record_file()))
            if (r.value("method", "").starts_with("session/")) seen.push_back(r["method"]);
        EXPECT_EQ(seen, c.requests) << c.name;
        // A restoring request has to name the old session and carry a list of servers, even an
        // empty one. session/new is left out because it has no old session to name.
        if (c.acp_session_id && seen.front() != "session/new") {
            auto first = records(h.record_file());
            auto it = std::find_if(first.begin(), first.end(),
                                   [&](const Json& r) { return r.value("method", "") == seen.front(); });
            EXPECT_EQ((*it)["params"]["sessionId"], "old-1") << c.name;
            EXPECT_EQ((*it)["params"]["mcpServers"], Json::array()) << c.name;
        }
        // The script returns modes in this case alone, which shows that they are taken from the
        // load reply.
        if (std::string(c.method) == "load") {
            EXPECT_EQ(info->modes, Json::parse(R"({"currentModeId":"m"})"));
        }
    }
}

// The earlier conversation goes out with the first prompt only. Two turns are needed to see that
// it is used up and not sent again.
TEST(Lifecycle, AHydratedSessionCarriesTheEarlierConversationOnce) {
    ManagerHarness h;
    acp::AcpHistoryFile earlier;
    earlier.messages = {acp::AcpHistoryMessage{"user", "what is 2+2", 1, std::nullopt, std::nullopt},
                        acp::AcpHistoryMessage{"assistant", "4", 2, std::nullopt, std::nullopt}};
    // This is the directory the harness gives the manager when the options name none. The file has
    // to be there before the spawn, which looks it up by its id.
    ASSERT_TRUE(acp::write_history(h.folder / "history", "earlier", earlier));
    auto request = h.request("hyd", h.scripted(Json::object()));
    request.hydrate_from_session_id = "earlier";
    auto info = h.spawn(request);
    ASSERT_TRUE(info);
    // No old agent session id was given, so no load or resume is tried, yet the method is
    // "injected" because there is history to carry over.
    EXPECT_EQ(info->session_resume_method, "injected");
    // Subscribing before the first prompt makes sure its prompt_end is not missed. Waiting for
    // that event also keeps the second prompt from overlapping the first turn.
    auto events = h.events("hyd");
    ASSERT_TRUE(h.send("hyd", prompt("and 3+3?")));
    ASSERT_FALSE(events.until("prompt_end").empty());
    ASSERT_TRUE(h.send("hyd", prompt("thanks")));
    ASSERT_FALSE(events.until("prompt_end").empty());

    std::vector<Json> prompts;
    for (auto& r : records(h.record_file()))
        if (r.value("method", "") == "session/prompt") prompts.push_back(r["params"]["prompt"]);
    ASSERT_EQ(prompts.size(), 2u);
    // The history is a separate block in front of the user's text, which itself stays unchanged.
    ASSERT_EQ(prompts[0].size(), 2u);
    EXPECT_EQ(prompts[0][0]["text"],
              "<conversation_history>\n[User]: what is 2+2\n[Assistant]: 4\n</conversation_history>\n");
    EXPECT_EQ(prompts[0][1]["text"], "and 3+3?");
    EXPECT_EQ(prompts[1].size(), 1u);
    EXPECT_TRUE(h.log.contains("[acp][history-trace] no pending_history_context for this prompt"));
    // The new session's history starts from the earlier one.
    EXPECT_TRUE(h.log.contains("[acp] history subscriber: loaded existing history for hyd, messages=2"));
}

// One prompt makes the agent take a terminal through its whole life: create, read, kill, wait,
// read again, release. It then starts a second terminal and leaves it running, which shows that
// destroying the connection ends it.
TEST(Lifecycle, AgentTerminalsAreCreatedReadKilledAndEndedWithTheConnection) {
    ManagerHarness h;
    auto pid_file = h.folder / "terminal.pid";
    Json scenario = Json::object();
    Json create = Json::object();
    create["request"] = "terminal/create";
    create["as"] = "create";
    create["params"] = Json::object();
    create["params"]["sessionId"] = "fake-session";
    create["params"]["command"] = "sh";
    // The text has colour codes in it, to show that they are removed from the output. The sleep
    // keeps the command running, so the first read finds a live process.
    create["params"]["args"] = Json::array({"-c", "printf 'hello\\033[31m red\\033[0m'; sleep 30"});
    Json second = create;
    second["as"] = "second";
    // exec replaces the shell with sleep under the same pid, so the number written to the file is
    // that of the process that must be gone later.
    second["params"]["args"] = Json::array({"-c", "echo $$ > " + pid_file.string() + "; exec sleep 30"});
    // Builds a request about the first terminal. Its id is not known until the agent runs, so the
    // placeholder points to the reply stored under "create".
    auto by_id = [](const char* method, const char* as) {
        Json step = Json::object();
        step["request"] = method;
        step["as"] = as;
        step["params"] = Json::parse(R"({"sessionId":"fake-session","terminalId":"$create.result.terminalId"})");
        return step;
    };
    // The pause gives the shell time to print before the first read. The terminal is read once
    // after the kill and once after the release, since only the release makes its output
    // unavailable. The second terminal comes last and is not released.
    scenario["on_prompt"] = Json::array({create, Json::parse(R"({"sleep":0.3})"), by_id("terminal/output", "output"),
                                         by_id("terminal/kill", "kill"), by_id("terminal/wait_for_exit", "exit"),
                                         by_id("terminal/output", "after"), by_id("terminal/release", "release"),
                                         by_id("terminal/output", "released"), second});
    ASSERT_TRUE(h.spawn("term", scenario));
    auto events = h.events("term");
    ASSERT_TRUE(h.send("term", prompt("run")));
    ASSERT_FALSE(events.until("prompt_end").empty());

    auto reply = [&](const char* name) { return (*h.wait_reply(name))["reply"]; };
    EXPECT_TRUE(reply("create")["result"]["terminalId"].is_string());
    EXPECT_EQ(reply("output")["result"]["output"], "hello red");
    // No exit status may be reported while the command is still sleeping.
    EXPECT_FALSE(reply("output")["result"].contains("exitStatus"));
    EXPECT_EQ(reply("kill")["result"], Json::object());
    // Killing ends the process but keeps the terminal and what it printed.
    EXPECT_EQ(reply("after")["result"]["output"], "hello red");
    EXPECT_TRUE(reply("exit")["result"]["signal"].is_string());
    // After the release the id is unknown, and the answer is JSON-RPC's code for invalid
    // parameters.
    EXPECT_EQ(reply("released")["error"]["code"], -32602);

    // A terminal still running when the connection goes is ended with it.
    ASSERT_TRUE(
        eventually([&] { return std::filesystem::exists(pid_file) && !kestrova::test::read_file(pid_file).empty(); }));
    auto terminal_pid = std::stoi(kestrova::test::read_file(pid_file));
    // Signal 0 sends nothing and only asks whether the process exists.
    EXPECT_EQ(::kill(terminal_pid, 0), 0);
    h.destroy("term");
    // Polled, because a killed process still counts as existing until its parent has collected it.
    EXPECT_TRUE(eventually([&] { return ::kill(terminal_pid, 0) != 0; }));
}

// Destroying must reach processes the agent started itself, and must finish even while others
// still hold a sender and a subscription. Both are taken before the destroy and are then expected
// to find the connection closed.
TEST(Lifecycle, TeardownEndsTheAgentsWholeProcessGroup) {
    ManagerHarness h;
    // The agent starts a helper in its own process group, as agents do.
    auto agent = h.scripted(Json::object());
    agent.command = "sh";
    // The arguments after the script become $0 and $1, here the agent's path and its scenario.
    // exec lets Python keep the shell's pid, so the logged pid still leads the group that contains
    // the sleep. Killing that pid alone would leave the helper running for a minute.
    agent.args = {"-c", "sleep 60 & exec python3 \"$0\" \"$1\"", scripted_agent_path(), agent.args[1]};
    ASSERT_TRUE(h.spawn(h.request("td", agent)));
    auto pid = agent_pid(h.log, "td");
    ASSERT_NE(pid, 0u);
    ASSERT_TRUE(group_alive(pid));
    // A session WebSocket or a goal may still hold a command sender and follow the relay.
    auto kept = h.manager->get_command_sender("td");
    auto events = h.events("td");

    h.destroy("td");
    // Checked without polling: when destroy returns, the whole group must already be dead.
    EXPECT_FALSE(group_alive(pid));
    EXPECT_FALSE(h.manager->is_alive("td"));
    EXPECT_FALSE(h.manager->get_command_sender("td"));
    // Events still in the relay, or a lag error, may come before the end, so the loop reads on
    // until the relay reports closed. A silent relay fails at the time limit instead of hanging.
    for (;;) {
        auto next = events.next();
        ASSERT_TRUE(next) << "the relay of a destroyed connection closes";
        if (!*next && next->error().kind == util::RecvError::Kind::closed) break;
    }
    EXPECT_FALSE(h.send_with(*kept, prompt("late"))) << "the kept sender finds the connection closed";
    // The pid changes from run to run, so those lines are matched only up to the opening bracket.
    for (const char* line :
         {"[acp] destroy_connection start id=td", "[acp] destroy_connection found handle id=td pid=Some(",
          "[acp] destroy_handle cmd_tx dropped pid=Some(", "[acp] destroy_handle thread joined ok",
          "[acp] destroy_connection spawn_blocking done id=td", "[acp] destroy_connection done id=td"})
        EXPECT_TRUE(h.log.contains(line)) << line;

    // Destroying an id that is already gone is allowed and only leaves a log line.
    h.destroy("td");
    EXPECT_TRUE(h.log.contains("[acp] destroy_connection no handle found id=td"));
}

// A connection is removed when it has no client left, has been idle long enough and is not a claw
// session. The three ids differ in just these points. Removing one also drops its session from the
// settings.
TEST(Lifecycle, IdleSessionsAreCleanedUpExceptClaws) {
    ManagerHarness h;
    for (const char* id : {"idle", "claw:c1", "watched"}) ASSERT_TRUE(h.spawn(id, Json::object()));
    // "other" has no connection here; it is in the list to show that the clean-up removes only
    // what it destroyed.
    h.services->locked([&] { return h.services->sessions = {"idle", "watched", "other"}; });
    // Attaching and detaching leaves no client, so the idle time can count. "watched" gets two
    // clients and loses one, so one remains.
    auto idle = h.manager->attach_ws_client("idle");
    h.manager->detach_ws_client("idle", idle);
    auto claw = h.manager->attach_ws_client("claw:c1");
    h.manager->detach_ws_client("claw:c1", claw);
    auto one = h.manager->attach_ws_client("watched");
    auto two = h.manager->attach_ws_client("watched");
    h.manager->detach_ws_client("watched", one);
    EXPECT_EQ(h.manager->ws_client_count("watched"), 1u);

    auto clean = [&](Clock::duration max_idle) {
        spawn_future(h.io.executor(), [&]() { return h.manager->cleanup_idle_connections(max_idle); }).get();
    };
    clean(std::chrono::hours(1));
    EXPECT_TRUE(h.manager->is_alive("idle"));  // not idle long enough
    // With a limit of zero, being without clients is enough, so the time passed no longer plays a
    // part in what survives.
    clean(Clock::duration::zero());
    EXPECT_FALSE(h.manager->is_alive("idle"));
    EXPECT_TRUE(h.manager->is_alive("claw:c1"));
    EXPECT_TRUE(h.manager->is_alive("watched"));
    EXPECT_TRUE(h.log.contains("[acp] cleanup_idle_connections destroying idle connection id=idle"));
    EXPECT_EQ(h.services->locked([&] { return h.services->sessions; }), (std::vector<std::string>{"watched", "other"}));

    // A failed save does not keep the connection alive. It is destroyed all the same and the error
    // is only logged.
    h.services->locked([&] { return h.services->save_fails = true; });
    h.manager->detach_ws_client("watched", two);
    clean(Clock::duration::zero());
    EXPECT_FALSE(h.manager->is_alive("watched"));
    // The message appears in quoted form, so the quotes around "full" carry backslashes.
    EXPECT_TRUE(h.log.contains(
        R"([acp] Failed to persist settings after cleanup of watched: (500, "Failed to write settings tmp file: disk \"full\""))"));
}

// What the terminal pass of the clean-up task saw, each time it ran.
struct TerminalPasses {
    // Guards the three lists, which the clean-up task fills on an I/O thread while the test thread
    // reads. They grow together, so the same index in each describes the same pass.
    std::mutex mutex;
    std::vector<Clock::time_point> at;
    std::vector<Clock::duration> limits;
    std::vector<bool> agent_alive;  // whether the idle agent session was still alive then

    // Takes the mutex itself, so it must not be called by code that already holds it.
    std::size_t count() {
        std::lock_guard lock(mutex);
        return at.size();
    }
};

// The shared pointers are passed by value so that the coroutine owns them for as long as it runs.
// Nothing is awaited while the lock is held, so it is released on the thread that took it.
Task<void> note_terminal_pass(std::shared_ptr<TerminalPasses> passes, std::shared_ptr<AcpManager> manager,
                              Clock::duration max_idle) {
    std::lock_guard lock(passes->mutex);
    passes->at.push_back(Clock::now());
    passes->limits.push_back(max_idle);
    // Whether the idle session is gone by now tells which of the two passes ran first.
    passes->agent_alive.push_back(manager->is_alive("idle"));
    co_return;
}

// Runs the task with a short period until three passes are noted, then cancels it and looks at the
// first one.
TEST(Lifecycle, TheCleanupTaskRunsTheAgentPassThenTheTerminalPassEveryPeriod) {
    ManagerHarness h;
    ASSERT_TRUE(h.spawn("idle", Json::object()));
    h.services->locked([&] { return h.services->sessions = {"idle", "other"}; });
    auto client = h.manager->attach_ws_client("idle");
    h.manager->detach_ws_client("idle", client);

    auto passes = std::make_shared<TerminalPasses>();
    // The captures are handed on as arguments, so the coroutine does not depend on this lambda
    // staying alive.
    CliTerminalPass terminals = [passes, manager = h.manager](Clock::duration max_idle) {
        return note_terminal_pass(passes, manager, max_idle);
    };
    const auto period = std::chrono::milliseconds(100);
    const auto max_idle = std::chrono::milliseconds(1);
    // Several threads serve the executor and a cancellation signal is not made for use from two at
    // once. The task and the emit below therefore share one strand.
    auto strand = asio::make_strand(h.io.executor());
    asio::cancellation_signal stop;
    std::promise<void> ended;
    const auto started = Clock::now();
    asio::co_spawn(strand, cleanup_task(h.manager, terminals, period, max_idle),
                   asio::bind_cancellation_slot(stop.slot(), [&](std::exception_ptr) { ended.set_value(); }));
    // The result is only stored here. An assertion that returned now would destroy the signal and
    // the promise while the task still uses them, so the task is stopped and waited for first.
    bool three = eventually([&] { return passes->count() >= 3; });
    asio::post(strand, [&] { stop.emit(asio::cancellation_type::terminal); });
    ended.get_future().wait();
    ASSERT_TRUE(three);

    // The task has ended and count() is no longer called, so the lock can be held to the end of
    // the test.
    std::lock_guard lock(passes->mutex);
    EXPECT_GE(passes->at[0] - started, period) << "the first pass comes one period after the start";
    EXPECT_EQ(passes->limits[0], Clock::duration(max_idle));
    EXPECT_FALSE(passes->agent_alive[0]) << "the agent pass runs first";
    // The agent pass also removed the idle session from the settings and left the other entry
    // alone.
    EXPECT_EQ(h.services->locked([&] { return h.services->sessions; }), std::vector<std::string>{"other"});
}

// The claw's own mode takes precedence over the general setting, which is "allowAll" here and
// would have approved the request without asking.
TEST(Lifecycle, ClawSessionsFollowTheClawsPermissionMode) {
    ManagerHarness h;
    h.services->locked([&] {
        // Two entries share one id on purpose. The lookup stops at the first, so "ask_via_ui"
        // applies and "deny_all" is not reached.
        h.services->claw_modes = {{"c1", "ask_via_ui"}, {"c1", "deny_all"}};
        return 0;
    });
    Json scenario = Json::object();
    scenario["on_prompt"] = Json::array({Json::parse(R"({"request":"session/request_permission","as":"p","params":{
        "sessionId":"fake-session","toolCall":{"toolCallId":"t"},
        "options":[{"optionId":"yes","name":"Yes","kind":"allow_once"}]}})")});
    ASSERT_TRUE(h.spawn("claw:c1", scenario));
    auto events = h.events("claw:c1");
    ASSERT_TRUE(h.send("claw:c1", prompt("x")));
    // The wait is for the request and not for prompt_end, since nobody in this test answers it.
    EXPECT_FALSE(events.until("permission_request").empty());  // the first claw with the id decides: ask
}

}  // namespace
}  // namespace kestrova::acp_manager::test
