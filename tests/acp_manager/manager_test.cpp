// The manager with the scripted agent: starting and attaching, prompt turns,
// commands, permissions, teardown and the idle clean-up.
#include <gtest/gtest.h>

#include "acp/history_file.hpp"
#include "harness.hpp"

namespace kestrova::acp_manager::test {
namespace {

using acp::AcpEvent;

// Sets the text after parsing a fixed template, so the JSON library escapes any quotes or newlines
// in it.
Json chunk_update(const std::string& text) {
    Json update = Json::parse(R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text"}})");
    update["content"]["text"] = text;
    return update;
}

// Wraps the chunk under the key update, which is how the scenarios below list a step that the
// agent plays during a turn.
Json step_update(const std::string& text) {
    Json step = Json::object();
    step["update"] = chunk_update(text);
    return step;
}

// Keeps the order of the events, so a whole turn can be compared with one list of names, including
// events that should not be there.
std::vector<std::string> kinds(const std::vector<SequencedEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.emplace_back(e.event->kind());
    return out;
}

// Compares each number with the one before it: 1, 2, 3 passes, while 1, 2, 4 fails at the last
// pair. A list of none or one passes unchecked, so the caller has to test the contents separately.
void expect_gapless(const std::vector<SequencedEvent>& events) {
    for (std::size_t i = 1; i < events.size(); ++i) EXPECT_EQ(events[i].seq, events[i - 1].seq + 1);
}

TEST(Manager, StartsANewSessionAndAttachesASecondCaller) {
    ManagerHarness h;
    auto info = h.spawn("s1", Json::object());
    // The lines below dereference info, so the test has to stop here on failure. The last log line
    // is printed then as the likely reason.
    ASSERT_TRUE(info) << h.log.all().back();
    EXPECT_EQ(info->session_id, "fake-session");
    EXPECT_EQ(info->acp_session_id, "fake-session");
    EXPECT_EQ(info->session_resume_method, "new");
    EXPECT_FALSE(info->commands);
    EXPECT_TRUE(h.manager->is_alive("s1"));
    EXPECT_EQ(h.manager->ws_client_count("s1"), 0u);
    EXPECT_FALSE(h.manager->ws_client_count("other"));
    EXPECT_FALSE(h.manager->is_alive("other"));

    // A second spawn under a running id attaches instead of starting an agent. Its session_id is
    // then the manager's key, s1, where the first spawn gave the agent's own id, and the method
    // reads load. The start line must still be in the log just once.
    auto again = h.spawn("s1", Json::object());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->session_id, "s1");
    EXPECT_EQ(again->acp_session_id, "fake-session");
    EXPECT_EQ(again->session_resume_method, "load");
    EXPECT_EQ(h.log.count("[acp] spawn_connection start id=s1"), 1u);
    EXPECT_TRUE(h.log.contains("[acp] spawn_connection attaching to existing id=s1"));
    EXPECT_TRUE(h.log.contains("[acp][history-trace] cascade result: method=new pending_history_context=None"));
}

TEST(Manager, TwoRacingSpawnsStartOneAgent) {
    ManagerHarness h;
    auto agent = h.scripted(Json::object());
    // Both lambdas capture h and agent by reference, so the two futures must finish while those
    // locals exist. That is why both get() calls come before the first ASSERT, which could leave
    // the test early.
    auto first = spawn_future(h.io.executor(), [&]() { return h.manager->spawn_connection(h.request("r", agent)); });
    auto second = spawn_future(h.io.executor(), [&]() { return h.manager->spawn_connection(h.request("r", agent)); });
    auto a = first.get(), b = second.get();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(h.log.count("[acp] spawn_connection start id=r"), 1u);
    // Either spawn may win the race, so this picks the result that did not attach: with a as load
    // it looks at b, otherwise at a. Two loads fail here. Two new results would pass, which is why
    // the start lines are counted as well.
    EXPECT_EQ(a->session_resume_method == "load" ? b->session_resume_method : a->session_resume_method, "new");
}

TEST(Manager, StartLineQuotesTheArgumentsAndMissingProgramsFail) {
    ManagerHarness h;
    settings::AgentEntry agent;
    agent.command = "no-such-agent-kestrova";
    // The arguments hold a real quote, backslash and newline. The log has to show them escaped, so
    // that a newline in an argument cannot split the entry.
    agent.args = {"a \"b\"", "c\\d", "line\nbreak"};
    auto failed = h.spawn(h.request("x", agent));
    ASSERT_FALSE(failed);
    // std::get throws when the error holds another alternative, so this also checks that a missing
    // program is reported as Plain.
    EXPECT_EQ(std::get<SpawnError::Plain>(failed.error().value).message,
              "Could not find 'no-such-agent-kestrova' in PATH");
    EXPECT_TRUE(h.log.contains(R"(cmd=no-such-agent-kestrova args=["a \"b\"", "c\\d", "line\nbreak"])"));
    // A failed spawn leaves nothing behind: the id is neither alive nor has a state.
    EXPECT_FALSE(h.manager->is_alive("x"));
    EXPECT_FALSE(h.manager->get_session_state("x"));

    agent.args.clear();
    // The result is ignored because only the log line matters here. It is written even though the
    // program cannot be found, and an empty argument list appears as [].
    h.spawn(h.request("y", agent));
    EXPECT_TRUE(h.log.contains("cmd=no-such-agent-kestrova args=[]"));
}

TEST(Manager, PromptTurnStreamsNumberedEventsAndKeepsHistory) {
    ManagerHarness h;
    Json scenario = Json::object();
    scenario["on_prompt"] = Json::array({step_update("Hel"), step_update("lo")});
    ASSERT_TRUE(h.spawn("p", scenario));
    // The reader is opened before the prompt is sent, so that the turn is seen from its first
    // event.
    auto events = h.events("p");
    ASSERT_TRUE(h.send("p", prompt("hi")));
    auto turn = events.until("prompt_end");
    EXPECT_EQ(kinds(turn), (std::vector<std::string>{"prompt_start", "message_chunk", "message_chunk", "prompt_end"}));
    // Numbering starts at 1 for a new session. The four events of this turn therefore carry 1 to
    // 4, which is why newest_seq is expected to be 4 below.
    EXPECT_EQ(turn.front().seq, 1u);
    expect_gapless(turn);
    EXPECT_EQ(turn.back().event->get_if<AcpEvent::PromptEnd>()->stop_reason, "EndTurn");

    auto sent = h.wait_method("session/prompt");
    ASSERT_TRUE(sent);
    EXPECT_EQ((*sent)["params"]["prompt"], Json::parse(R"([{"type":"text","text":"hi"}])"));

    auto state = h.manager->get_session_state("p");
    {
        // The state is shared with the manager, so it is read under its mutex. The inner block
        // gives the lock back before the wait for the history file, which the manager may still be
        // working on.
        std::lock_guard lock(state->mutex);
        EXPECT_FALSE(state->is_processing);
        EXPECT_EQ(state->log.newest_seq(), 4u);
    }
    // The file can lag behind prompt_end, so it is polled, and a read that yields nothing counts
    // as not ready yet. Two messages with isProcessing off mark the finished turn.
    ASSERT_TRUE(eventually([&] {
        auto history = acp::read_history(h.folder / "history", "p");
        return history && history->messages.size() == 2 && !history->isProcessing;
    }));
    auto history = acp::read_history(h.folder / "history", "p");
    // The chunks Hel and lo are stored as one joined message, not as two entries. With two
    // messages in all, index 1 is the reply to the prompt.
    EXPECT_EQ(history->messages[1].content, "Hello");
    EXPECT_EQ(history->projectId, "project-1");
}

TEST(Manager, PromptBlocksCarryImagesAndNeverGoEmpty) {
    ManagerHarness h;
    ASSERT_TRUE(h.spawn("img", Json::object()));
    auto events = h.events("img");
    // An image with no text must give the image block alone, without an empty text block beside
    // it.
    ASSERT_TRUE(h.send("img", AcpCommand::Prompt{"", {ImageAttachment{"AAAA", "image/png"}}}));
    // Waiting for the end of the first turn matters, because a prompt sent during a running turn
    // cancels it.
    ASSERT_FALSE(events.until("prompt_end").empty());
    // With neither text nor image, one empty text block is sent, so the prompt array still has an
    // element.
    ASSERT_TRUE(h.send("img", prompt("")));
    auto second = events.until("prompt_end");
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second.front().event->get_if<AcpEvent::PromptStart>()->text, "");

    std::vector<Json> prompts;
    ASSERT_TRUE(eventually([&] {
        // Every poll reads the whole record file again, so prompts left from the last poll would
        // be counted twice.
        prompts.clear();
        for (auto& r : records(h.record_file()))
            if (r.value("method", "") == "session/prompt") prompts.push_back(r["params"]["prompt"]);
        return prompts.size() == 2;
    }));
    EXPECT_EQ(prompts[0], Json::parse(R"([{"type":"image","data":"AAAA","mimeType":"image/png"}])"));
    EXPECT_EQ(prompts[1], Json::parse(R"([{"type":"text","text":""}])"));
}

TEST(Manager, CancelEndsTheTurnWithTheAgentsStopReason) {
    ManagerHarness h;
    Json scenario = Json::object();
    // The agent holds back its answer until it reads session/cancel, so the turn cannot end by
    // itself before the cancel is sent.
    scenario["responses"]["session/prompt"] = Json::parse(
        R"({"steps":[{"until":"session/cancel"}],"result":{"stopReason":"cancelled"}})");
    ASSERT_TRUE(h.spawn("c", scenario));
    auto events = h.events("c");
    ASSERT_TRUE(h.send("c", prompt("long")));
    // Waits until the agent has recorded the prompt, so that the cancel meets a running turn and
    // not the moment before it.
    ASSERT_TRUE(h.wait_method("session/prompt"));
    ASSERT_TRUE(h.send("c", AcpCommand::Cancel{}));
    auto turn = events.until("prompt_end");
    ASSERT_FALSE(turn.empty());
    EXPECT_EQ(turn.back().event->get_if<AcpEvent::PromptEnd>()->stop_reason, "Cancelled");
}

TEST(Manager, ANewPromptCancelsTheRunningTurnFirst) {
    ManagerHarness h;
    Json scenario = Json::object();
    // An array holds one answer per prompt, used in order: the first waits for a cancel, the
    // second ends at once.
    scenario["responses"]["session/prompt"] = Json::parse(
        R"([{"steps":[{"until":"session/cancel"}],"result":{"stopReason":"cancelled"}},
            {"result":{"stopReason":"end_turn"}}])");
    ASSERT_TRUE(h.spawn("n", scenario));
    auto events = h.events("n");
    ASSERT_TRUE(h.send("n", prompt("one")));
    ASSERT_TRUE(h.wait_method("session/prompt"));
    ASSERT_TRUE(h.send("n", prompt("two")));
    auto first_end = events.until("prompt_end");
    // The exact list shows that the first turn is closed before the second one is announced. A
    // prompt_start for the second prompt in between would make it three entries.
    ASSERT_EQ(kinds(first_end), (std::vector<std::string>{"prompt_start", "prompt_end"}));
    // The spelling differs from the test above: an explicit Cancel ends the turn with Cancelled, a
    // replacing prompt with cancelled. Code that compares stop reasons meets both forms.
    EXPECT_EQ(first_end.back().event->get_if<AcpEvent::PromptEnd>()->stop_reason, "cancelled");
    auto second = events.until("prompt_end");
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second.front().event->get_if<AcpEvent::PromptStart>()->text, "two");
    EXPECT_EQ(second.back().event->get_if<AcpEvent::PromptEnd>()->stop_reason, "EndTurn");
    EXPECT_TRUE(h.log.contains("new prompt received while previous prompt still active"));
    // The agent heard of the cancel before the second prompt.
    std::vector<std::string> order;
    for (auto& r : records(h.record_file()))
        if (r.contains("method")) order.push_back(r["method"]);
    auto cancel = std::find(order.begin(), order.end(), "session/cancel");
    ASSERT_NE(cancel, order.end());
    // The search begins at the cancel, so the first prompt, recorded earlier, cannot satisfy it.
    EXPECT_NE(std::find(cancel, order.end(), "session/prompt"), order.end());
}

TEST(Manager, FlushRequestsFollowARunningPromptOneAtATime) {
    ManagerOptions options;
    // At 50 ms, the 0.4 second sleep in the script spans about eight intervals. A manager that did
    // not wait for the open flush to be answered would send several more in that time and break
    // the count below.
    options.flush_interval = std::chrono::milliseconds(50);
    ManagerHarness h(options);
    Json scenario = Json::object();
    // Three flushes are read and answered; the fourth is read and left unanswered.
    scenario["responses"]["session/prompt"] = Json::parse(
        R"({"steps":[{"read":"f1"},{"read":"f2"},{"read":"f3"},{"until":"_kestrova/flush"},{"sleep":0.4}],
            "result":{"stopReason":"end_turn"}})");
    ASSERT_TRUE(h.spawn("f", scenario));
    auto events = h.events("f");
    ASSERT_TRUE(h.send("f", prompt("go")));
    ASSERT_FALSE(events.until("prompt_end").empty());
    std::size_t flushes = 0;
    for (auto& r : records(h.record_file()))
        if (r.value("method", "") == "_kestrova/flush") {
            ++flushes;
            EXPECT_EQ(r["params"], Json::object());
        }
    // Three answered flushes plus the one left open make four. Fewer would mean that the flushes
    // stopped after an answer, more that they overlapped.
    EXPECT_EQ(flushes, 4u);
}

TEST(Manager, PermissionQuestionsAreAskedAndAnswered) {
    ManagerHarness h;
    // Set before the session starts, so that the questions reach the client instead of being
    // settled by the manager.
    h.services->locked([&] { return h.services->auto_approve = "ask"; });
    Json question = Json::parse(R"({"request":"session/request_permission","params":{"sessionId":"fake-session",
        "toolCall":{"toolCallId":"c1","title":"Edit"},
        "options":[{"optionId":"yes","name":"Yes","kind":"allow_once"},
                   {"optionId":"no","name":"No","kind":"reject_once"}]}})");
    // The two questions are equal except for the label in as, by which wait_reply finds the
    // agent's record of each answer.
    Json first = question, second = question;
    first["as"] = "first";
    second["as"] = "second";
    Json scenario = Json::object();
    scenario["on_prompt"] = Json::array({first, second});
    ASSERT_TRUE(h.spawn("perm", scenario));
    auto events = h.events("perm");
    ASSERT_TRUE(h.send("perm", prompt("edit")));

    auto asked = events.until("permission_request");
    ASSERT_FALSE(asked.empty());
    std::string id = asked.back().event->get_if<AcpEvent::PermissionRequest>()->request_id;
    // Sending succeeds even for an id that matches no question. It goes ahead of the real answer
    // so that any event it caused would show up in resolved.
    ASSERT_TRUE(h.send("perm", AcpCommand::PermissionResponse{"not-a-question", PermissionOutcome::selected, "yes"}));
    ASSERT_TRUE(h.send("perm", AcpCommand::PermissionResponse{id, PermissionOutcome::selected, "yes"}));
    auto resolved = events.until("permission_resolved");
    ASSERT_EQ(resolved.size(), 1u);  // nothing for the unknown id
    EXPECT_EQ(resolved[0].event->get_if<AcpEvent::PermissionResolved>()->request_id, id);
    EXPECT_EQ((*h.wait_reply("first"))["reply"]["result"],
              Json::parse(R"({"outcome":{"outcome":"selected","optionId":"yes"}})"));

    // The second question has a request id of its own, so id must be read again before it is
    // answered.
    auto again = events.until("permission_request");
    ASSERT_FALSE(again.empty());
    id = again.back().event->get_if<AcpEvent::PermissionRequest>()->request_id;
    // An option literally named "cancelled" would still be an option: the outcome says what happened.
    ASSERT_TRUE(h.send("perm", AcpCommand::PermissionResponse{id, PermissionOutcome::cancelled, std::nullopt}));
    // A cancelled outcome is sent without an optionId field, unlike the selected one above.
    EXPECT_EQ((*h.wait_reply("second"))["reply"]["result"], Json::parse(R"({"outcome":{"outcome":"cancelled"}})"));
    EXPECT_FALSE(events.until("prompt_end").empty());
}

TEST(Manager, ModeModelAndOptionFailuresBecomeConfigErrors) {
    ManagerOptions options;
    // This limit is shorter than the 1 second delay in the third set_mode answer, so that request
    // runs into the timeout. The error text gives the 300 ms as 0.3 seconds.
    options.config_change_timeout = std::chrono::milliseconds(300);
    ManagerHarness h(options);
    Json scenario = Json::object();
    // The set_mode answers are used in order: code succeeds, bad is refused with extra data, and
    // slow is answered too late. Changing the order of the commands below changes which one fails.
    scenario["responses"] = Json::parse(R"({
        "session/set_mode": [{"result":{}},
                             {"error":{"code":-32602,"message":"Invalid params","data":{"modeId":"bad"}}},
                             {"steps":[{"sleep":1}],"result":{}}],
        "session/set_model": {"result":{}},
        "session/set_config_option": {"error":{"code":-32000,"message":"Boom"}}})");
    ASSERT_TRUE(h.spawn("cfg", scenario));
    auto events = h.events("cfg");
    ASSERT_TRUE(h.send("cfg", AcpCommand::SetMode{"code"}));
    ASSERT_TRUE(h.send("cfg", AcpCommand::SetMode{"bad"}));
    ASSERT_TRUE(h.send("cfg", AcpCommand::SetModel{"fast"}));
    ASSERT_TRUE(h.send("cfg", AcpCommand::SetConfigOption{"effort", "high"}));
    ASSERT_TRUE(h.send("cfg", AcpCommand::SetMode{"slow"}));
    // The prompt serves as an end mark. Commands are handled in the order sent, so every config
    // error has been reported by the time its prompt_start arrives.
    ASSERT_TRUE(h.send("cfg", prompt("after")));
    auto seen = events.until("prompt_start");
    std::vector<std::string> errors;
    for (auto& e : seen)
        if (auto* error = e.event->get_if<AcpEvent::Error>()) errors.push_back(error->message);
    // When the agent's error has data, it follows the message as JSON indented by two spaces.
    // Without data, as for effort, the message stands alone. The two changes that succeed add no
    // entry.
    EXPECT_EQ(errors,
              (std::vector<std::string>{"[config] Failed to set mode: Invalid params: {\n  \"modeId\": \"bad\"\n}",
                                        "[config] Failed to set effort: Boom",
                                        "[config] Failed to set mode: no answer within 0.3 seconds"}));
    EXPECT_TRUE(h.log.contains("[acp] set_session_config_option(effort) failed: Boom"));
    EXPECT_TRUE(h.log.contains("[acp] set_session_mode failed: Invalid params"));
    auto model = h.wait_method("session/set_model");
    ASSERT_TRUE(model);
    // The request names the agent's session id, fake-session, and not the manager's key cfg.
    EXPECT_EQ((*model)["params"], Json::parse(R"({"sessionId":"fake-session","modelId":"fast"})"));
    auto option = h.wait_method("session/set_config_option");
    EXPECT_EQ((*option)["params"], Json::parse(R"({"sessionId":"fake-session","configId":"effort","value":"high"})"));
}

TEST(Manager, AnEstablishedSessionRefusesAnotherLogin) {
    ManagerHarness h;
    ASSERT_TRUE(h.spawn("a", Json::object()));
    // The reply end travels inside the command and the answer end stays here, to be waited on.
    auto [reply, answer] = AuthenticateReply::create();
    ASSERT_TRUE(h.send("a", AcpCommand::Authenticate{"login", std::move(reply)}));
    auto got = spawn_future(h.io.executor(), [&]() { return answer.wait(); }).get();
    // There are two layers to check in this order: the outer one says whether an answer came at
    // all, the inner one whether the login worked.
    ASSERT_TRUE(got);
    ASSERT_FALSE(*got);
    EXPECT_EQ(got->error().message(), "Session already authenticated");
}

TEST(Manager, EventsFromOutsideAreLoggedOrOnlyRelayed) {
    ManagerHarness h;
    ASSERT_TRUE(h.spawn("g", Json::object()));
    auto events = h.events("g");
    // A relayed event carries number 0 and takes none from the log, so the logged event after it
    // still gets number 1.
    h.manager->send_unlogged_event("g", AcpEvent::GoalAgentActivity{"start", std::nullopt});
    h.manager->broadcast_event("g", AcpEvent::GoalUpdated{std::nullopt});
    // An event for an unknown session is dropped and must not disturb the numbering of g.
    h.manager->broadcast_event("nobody", AcpEvent::GoalUpdated{std::nullopt});
    auto unlogged = events.next();
    ASSERT_TRUE(unlogged && *unlogged);
    EXPECT_EQ((*unlogged)->seq, 0u);
    EXPECT_EQ((*unlogged)->event->kind(), "goal_agent_activity");
    auto logged = events.next();
    ASSERT_TRUE(logged && *logged);
    EXPECT_EQ((*logged)->seq, 1u);
    auto state = h.manager->get_session_state("g");
    // Declared after h, so the lock is released before the harness is torn down at the end of the
    // test.
    std::lock_guard lock(state->mutex);
    EXPECT_EQ(state->log.events().size(), 1u);
    EXPECT_EQ(state->log.next_seq(), 2u);
}

TEST(Manager, TheAgentsStandardErrorIsPassedOnWithoutFlushErrorBlocks) {
    ManagerHarness h;
    // The three lines from the error heading to the closing brace form one block that has to be
    // dropped whole, while the lines around it pass.
    Json scenario = Json::parse(R"({"steps":[{"stderr":"starting up"},
        {"stderr":"Error handling request {"},{"stderr":"  method: '_kestrova/flush'"},{"stderr":"}"},
        {"stderr":"ready"}]})");
    ASSERT_TRUE(h.spawn("err", scenario));
    // This line is written last, so once it is in the log the earlier ones have been handled. Only
    // then do the checks for absent lines mean anything.
    ASSERT_TRUE(eventually([&] { return h.log.contains("[acp-agent-stderr] ready"); }));
    EXPECT_TRUE(h.log.contains("[acp-agent-stderr] starting up"));
    EXPECT_FALSE(h.log.contains("[acp-agent-stderr] Error handling request"));
    EXPECT_FALSE(h.log.contains("[acp-agent-stderr] }"));
}

TEST(Manager, PromptEndPlaysTheConfiguredSound) {
    ManagerHarness h;
    h.services->locked([&] {
        h.services->sound_on = true;
        return h.services->sound = "cow-mooing";
    });
    ASSERT_TRUE(h.spawn("snd", Json::object()));
    auto events = h.events("snd");
    ASSERT_TRUE(h.send("snd", prompt("x")));
    ASSERT_FALSE(events.until("prompt_end").empty());
    // The sound may start a little after the client sees prompt_end, so the list is polled.
    EXPECT_TRUE(eventually([&] { return h.services->locked([&] { return h.services->played.size() == 1; }); }));
    EXPECT_EQ(h.services->locked([&] { return h.services->played; }), std::vector<std::string>{"cow-mooing"});
}

}  // namespace
}  // namespace kestrova::acp_manager::test
