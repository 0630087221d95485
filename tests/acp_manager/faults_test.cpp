// Agents that misbehave: exit mid-turn, never answer, flood, stop talking.
#include <gtest/gtest.h>

#include <functional>

#include "harness.hpp"

namespace kestrova::acp_manager::test {
namespace {

using acp::AcpEvent;

// Keeps the texts in order of arrival and skips every other kind of event, so tests can compare
// errors without caring what came between.
std::vector<std::string> error_messages(const std::vector<SequencedEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events)
        if (auto* error = e.event->get_if<AcpEvent::Error>()) out.push_back(error->message);
    return out;
}

// An agent that dies during a prompt must leave two errors, one for the broken connection and one
// with the exit code, and the turn must still end. Without that end, readers would wait forever
// and the session would look busy.
TEST(Faults, AnAgentThatExitsMidTurnEndsTheTurnAndSaysSo) {
    ManagerHarness h;
    Json scenario = Json::parse(R"({"on_prompt":[{"update":{"sessionUpdate":"agent_message_chunk",
        "content":{"type":"text","text":"partial"}}},{"exit":3}]})");
    ASSERT_TRUE(h.spawn("exit", scenario));
    // Subscribed before the prompt is sent, so that no event of the turn can slip by.
    auto events = h.events("exit");
    ASSERT_TRUE(h.send("exit", prompt("go")));
    auto seen = events.until("prompt_end");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().event->get_if<AcpEvent::PromptEnd>()->stop_reason, "error");
    // The exit report may come before or after the failed turn.
    std::vector<std::string> errors = error_messages(seen);
    // The two errors come from separate sources and have no fixed order. If the exit report is not
    // among the events up to the turn's end, the next error is read and added before both are
    // checked.
    if (std::find(errors.begin(), errors.end(), "Agent process exited (code 3)") == errors.end()) {
        auto more = events.until("error");
        ASSERT_FALSE(more.empty());
        errors.push_back(more.back().event->get_if<AcpEvent::Error>()->message);
    }
    EXPECT_NE(std::find(errors.begin(), errors.end(), "Agent process exited (code 3)"), errors.end());
    EXPECT_NE(std::find(errors.begin(), errors.end(), "Connection closed"), errors.end());
    auto state = h.manager->get_session_state("exit");
    std::lock_guard lock(state->mutex);
    EXPECT_FALSE(state->is_processing);
}

// Each set-up request has its own time limit. The scenario hangs at one method at a time, and the
// message must name that step and its limit, with 500 ms written as 0.5 seconds.
TEST(Faults, AnAgentThatNeverAnswersItsSetUpFailsTheSpawnAndIsEnded) {
    using std::chrono::milliseconds;
    struct Case {
        const char* method;
        milliseconds init_limit, setup_limit;
        const char* message;
    };
    // The limit not under test leaves the agent (a Python program) ample time to start.
    for (const Case& c : {
             Case{"initialize", milliseconds(500), patience,
                  "ACP initialization failed: ACP initialize failed: no answer within 0.5 seconds"},
             Case{"session/new", patience, milliseconds(500),
                  "ACP initialization failed: ACP new_session failed: no answer within 0.5 seconds"},
         }) {
        SCOPED_TRACE(c.method);
        ManagerOptions options;
        options.init_timeout = c.init_limit;
        options.session_setup_timeout = c.setup_limit;
        ManagerHarness h(options);
        Json scenario = Json::object();
        scenario["responses"][c.method] = Json::parse(R"({"steps":[{"hang":true}]})");
        auto spawned = h.spawn("hang", scenario);
        ASSERT_FALSE(spawned);
        EXPECT_EQ(std::get<SpawnError::Plain>(spawned.error().value).message, c.message);
        // A failed spawn returns no handle, so the pid is taken from the log to check the process
        // itself.
        auto pid = agent_pid(h.log, "hang");
        ASSERT_NE(pid, 0u);
        // Checked without waiting: by the time the spawn reports its failure, the whole process
        // group must be gone and no session state may be left under the id.
        EXPECT_FALSE(group_alive(pid));
        EXPECT_FALSE(h.manager->get_session_state("hang"));
    }
}

TEST(Faults, AnAgentThatExitsBeforeInitializeFailsTheSpawn) {
    ManagerHarness h;
    auto spawned = h.spawn("early", Json::parse(R"({"steps":[{"exit":1}]})"));
    ASSERT_FALSE(spawned);
    EXPECT_EQ(std::get<SpawnError::Plain>(spawned.error().value).message,
              "ACP initialization failed: ACP initialize failed: Connection closed");
    // The connection's own log line can be written after the spawn has already returned its error,
    // hence the polling.
    EXPECT_TRUE(eventually([&] { return h.log.contains("[acp] Thread error: ACP connection error: Internal error"); }));
}

TEST(Faults, AFloodKeepsTheNewestTenThousandAndSlowReadersCatchUp) {
    // A short relay makes the reader that waits lag within a flood of twice the log's size.
    ManagerHarness h({.relay_capacity = 16});
    ASSERT_TRUE(h.spawn("flood", Json::parse(R"({"on_prompt":[{"flood":20000}]})")));
    auto fast = h.events("flood");
    // Both readers subscribe before the flood; the only difference is that this one lets its relay
    // of 16 overflow.
    auto slow = h.events("flood");  // not read until the flood is over
    ASSERT_TRUE(h.send("flood", prompt("go")));
    ASSERT_FALSE(fast.until("prompt_end").empty());

    auto state = h.manager->get_session_state("flood");
    std::uint64_t newest;
    {
        std::lock_guard lock(state->mutex);
        const auto& logged = state->log.events();
        ASSERT_EQ(logged.size(), 10000u);
        // Dropping old events may only shorten the log at its front. A hole in the middle would go
        // unnoticed by a reader who catches up by number.
        for (std::size_t i = 1; i < logged.size(); ++i) ASSERT_EQ(logged[i].seq, logged[i - 1].seq + 1);
        newest = logged.back().seq;
        EXPECT_EQ(logged.back().event->kind(), "prompt_end");
        EXPECT_FALSE(state->is_processing);
    }
    // The slow reader learns what it missed, goes on from the oldest held
    // pair, and fills the gap from the log.
    auto first = slow.next();
    ASSERT_TRUE(first);
    ASSERT_FALSE(*first);
    EXPECT_EQ(first->error().kind, util::RecvError::Kind::lagged);
    EXPECT_GT(first->error().missed, 0u);
    auto resumed = slow.next();
    ASSERT_TRUE(resumed && *resumed);
    std::uint64_t from = (*resumed)->seq;
    std::vector<SequencedEvent> gap;
    {
        std::lock_guard lock(state->mutex);
        // Asking for what follows newest - 10000 gives exactly the 10000 events held. With a
        // newest number of 20002, for example, that is 10003 to 20002.
        gap = state->log.after(newest - 10000);
    }
    EXPECT_EQ(gap.back().seq, newest);
    // The log has to reach back at least to the first event the relay still delivers, otherwise
    // events would be missing between the two.
    EXPECT_LE(gap.front().seq, from);
}

// Closing its output leaves the agent running but unable to reply, which is a different state from
// having exited.
TEST(Faults, AnAgentThatClosesItsOutputFailsItsTurnsButStaysUntilDestroyed) {
    ManagerHarness h;
    ASSERT_TRUE(h.spawn("mute", Json::parse(R"({"on_prompt":[{"close_stdout":true}]})")));
    auto pid = agent_pid(h.log, "mute");
    auto events = h.events("mute");
    ASSERT_TRUE(h.send("mute", prompt("go")));
    auto turn = events.until("prompt_end");
    ASSERT_FALSE(turn.empty());
    // Exactly one error is expected: the process is still there, so no exit report may appear
    // beside the closed connection.
    EXPECT_EQ(error_messages(turn), std::vector<std::string>{"Connection closed"});
    EXPECT_EQ(turn.back().event->get_if<AcpEvent::PromptEnd>()->stop_reason, "error");
    // A later prompt is still accepted for sending, but its turn must end with an error too, and
    // not hang.
    ASSERT_TRUE(h.send("mute", prompt("again")));
    auto again = events.until("prompt_end");
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again.back().event->get_if<AcpEvent::PromptEnd>()->stop_reason, "error");

    // The two questions differ here: the connection still counts as alive because the process
    // runs, yet it cannot answer. Only destroy ends the process group, so the pid must be alive
    // before that call and gone after it.
    EXPECT_TRUE(h.manager->is_alive("mute"));
    EXPECT_FALSE(h.manager->can_answer("mute"));
    EXPECT_TRUE(group_alive(pid));
    h.destroy("mute");
    EXPECT_FALSE(group_alive(pid));
}

// An agent that has exited can never answer again: from its exit report on
// the connection is dead, and the next spawn of the id starts a new agent.
TEST(Faults, AnAgentThatExitedLeavesADeadConnectionThatASpawnReplaces) {
    struct Case {
        const char* name;
        Json scenario;
        // Makes the agent exit in the way its case needs, by a prompt or by a login request; the
        // rest of the test is the same for both.
        std::function<void(ManagerHarness&)> end_agent;
        const char* report;
    };
    const Case cases[] =
        {
            {"in a session", Json::parse(R"({"on_prompt":[{"exit":3}]})"),
             [](ManagerHarness& h) { h.send("gone", prompt("go")); }, "Agent process exited (code 3)"},
            {"waiting for a login", Json::parse(R"({
             "initialize": {"protocolVersion":1,"agentCapabilities":{},"authMethods":[{"id":"login","name":"Log in"}]},
             "responses": {"session/new": {"error":{"code":-32000,"message":"Authentication required"}},
                           "authenticate": {"steps":[{"exit":4}],"result":{}}}})"),
             [](ManagerHarness& h) {
        // The first half of the pair travels with the command to carry the answer. The other half
        // is never read, because this case looks only at the exit report.
        auto reply = AuthenticateReply::create();
        h.send("gone", AcpCommand::Authenticate{"login", std::move(reply.first)});
             },
             "Agent process exited (code 4)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManagerHarness h;
        // The result is not checked, since one of the cases has its session/new refused until a
        // login. What both must provide is a live connection that can answer, as tested next.
        h.spawn("gone", c.scenario);
        ASSERT_TRUE(h.manager->is_alive("gone"));
        EXPECT_TRUE(h.manager->can_answer("gone"));
        auto events = h.events("gone");
        c.end_agent(h);
        std::vector<std::string> errors;
        // Other errors, such as that of a failed turn, may arrive before the exit report, so
        // reading goes on until the expected text turns up. An empty result stops the loop with a
        // failure.
        while (std::find(errors.begin(), errors.end(), c.report) == errors.end()) {
            auto seen = events.until("error");
            ASSERT_FALSE(seen.empty()) << "no exit report";
            errors.push_back(seen.back().event->get_if<AcpEvent::Error>()->message);
        }
        // Seeing the exit report is enough: the connection must already be dead at this point, so
        // this is asked directly and without polling.
        EXPECT_FALSE(h.manager->is_alive("gone"));
        EXPECT_FALSE(h.manager->can_answer("gone"));

        // An empty scenario gives an agent that behaves normally, so any failure from here on
        // would come from remains of the old connection.
        auto again = h.spawn("gone", Json::object());
        ASSERT_TRUE(again);
        EXPECT_EQ(again->session_resume_method, "new");
        // The count of 2 covers the first spawn and this one, which shows that a new connection
        // was really started and the dead one was not handed out again.
        EXPECT_EQ(h.log.count("[acp] spawn_connection start id=gone"), 2u);
        EXPECT_TRUE(h.log.contains("[acp] spawn_connection replacing old handle id=gone"));
        // Events are subscribed to anew after the second spawn, and a complete turn proves that
        // the replacement works from prompt to end.
        auto fresh = h.events("gone");
        ASSERT_TRUE(h.send("gone", prompt("hello")));
        auto turn = fresh.until("prompt_end");
        ASSERT_FALSE(turn.empty());
        EXPECT_EQ(turn.back().event->get_if<AcpEvent::PromptEnd>()->stop_reason, "EndTurn");
    }
}

}  // namespace
}  // namespace kestrova::acp_manager::test
