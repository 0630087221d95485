/*
 * Checks how session/update notifications become events. The first test feeds each kind of update
 * straight to the client, drains the events and compares them as text through describe(). The
 * second lets a fake agent stream updates and proves that they arrive in order and that the client
 * sends no answers to them.
 */
#include <gtest/gtest.h>

#include "agent_harness.hpp"

namespace kestrova::acp::test {
namespace {

// Wraps an update as the notification's parameters. The session id is a fixed one, and the updates
// still become events under it.
Json update_params(const Json& update) { return Json{{"sessionId", "other-session"}, {"update", update}}; }

// The JSON value an event carries, with its kind, for comparing in one line.
std::string describe(const AcpEvent& event) {
    // Starts as an object so that an event with none of the fields below prints as {} and not as
    // null.
    Json out = Json::object();
    std::visit(
        [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, AcpEvent::MessageChunk> || std::is_same_v<T, AcpEvent::ThoughtChunk>)
            out["content"] = e.content;
        // The requires test asks whether the event type has such a member, so the generic lambda
        // compiles for every alternative and copies just the fields that exist.
        if constexpr (requires { e.tool_call; }) out["tool_call"] = e.tool_call;
        if constexpr (requires { e.tool_call_update; }) out["tool_call_update"] = e.tool_call_update;
        if constexpr (requires { e.entries; }) out["entries"] = e.entries;
        if constexpr (requires { e.usage; }) out["usage"] = e.usage;
        // These fields are optional, and one update fills just one of them. Leaving out the unset
        // ones lets the comparison show that nothing else was touched.
        if constexpr (std::is_same_v<T, AcpEvent::SessionState>) {
            if (e.modes) out["modes"] = *e.modes;
            if (e.config_options) out["config_options"] = *e.config_options;
            if (e.commands) out["commands"] = *e.commands;
        }
        },
        event.value);
    return std::string(event.kind()) + " " + out.dump();
}

TEST(SessionUpdates, EachKindBecomesItsEventInTheProtocolsForm) {
    struct Case {
        std::string update;
        std::string event;  // "" when no event is sent
    };
    // Events carry the protocol's own form, not the agent's text. Keys come out in a fixed order
    // and _meta is dropped. In a tool_call, values equal to the defaults disappear: kind "other",
    // status "pending", empty lists and a null rawInput. In a tool_call_update a given kind
    // "other" stays, since it may be a real change, while a null title is left out. Content is
    // passed on as it came, including its null annotations.
    const Case cases[] = {
        {R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"hi","annotations":null},"_meta":{"m":1}})",
         R"(message_chunk {"content":{"type":"text","text":"hi","annotations":null}})"},
        {R"({"sessionUpdate":"agent_thought_chunk","content":{"type":"text","text":"hm"}})",
         R"(thought_chunk {"content":{"type":"text","text":"hm"}})"},
        {R"({"sessionUpdate":"tool_call","toolCallId":"t1","title":"Read","kind":"other","status":"pending","content":[],"locations":[],"rawInput":null})",
         R"(tool_call {"tool_call":{"toolCallId":"t1","title":"Read"}})"},
        {R"({"sessionUpdate":"tool_call","rawInput":{"p":"a"},"name":"read_file","status":"in_progress","toolCallId":"t2","title":"Read a","kind":"read","locations":[{"path":"/a"}]})",
         R"(tool_call {"tool_call":{"toolCallId":"t2","title":"Read a","kind":"read","status":"in_progress","locations":[{"path":"/a"}],"rawInput":{"p":"a"},"name":"read_file"}})"},
        {R"({"sessionUpdate":"tool_call_update","toolCallId":"t2","status":"completed","kind":"other","title":null})",
         R"(tool_call_update {"tool_call_update":{"toolCallId":"t2","kind":"other","status":"completed"}})"},
        {R"({"sessionUpdate":"plan","entries":[],"_meta":{}})", R"(plan {"entries":[]})"},
        {R"({"sessionUpdate":"plan","entries":[{"status":"pending","content":"Do it","priority":"high"}]})",
         R"(plan {"entries":[{"content":"Do it","priority":"high","status":"pending"}]})"},
        {R"({"sessionUpdate":"available_commands_update","availableCommands":[]})", R"(session_state {"commands":[]})"},
        {R"({"sessionUpdate":"available_commands_update","availableCommands":[{"name":"web","description":"Search","input":{"hint":"query"}}]})",
         R"(session_state {"commands":[{"name":"web","description":"Search","input":{"hint":"query"}}]})"},
        {R"({"sessionUpdate":"current_mode_update","currentModeId":"plan"})",
         R"(session_state {"modes":{"currentModeId":"plan"}})"},
        {R"({"sessionUpdate":"config_option_update","configOptions":[{"id":"model","name":"Model","type":"select"}]})",
         R"(session_state {"config_options":[{"id":"model","name":"Model","type":"select"}]})"},
        {R"({"sessionUpdate":"usage_update","used":10,"size":200,"cost":{"amount":0.5,"currency":"USD"}})",
         R"(usage_update {"usage":{"used":10,"size":200,"cost":{"amount":0.5,"currency":"USD"}}})"},
        {R"({"sessionUpdate":"session_info_update","title":"x"})", ""},
        {R"({"sessionUpdate":"user_message_chunk","content":{"type":"text","text":"old"}})", ""},
        {R"({"sessionUpdate":"some_future_kind"})", ""},
        {R"({"sessionUpdate":"tool_call","title":"no id"})", ""},
    };
    ClientHarness h;
    for (const auto& c : cases) {
        // The call waits for the handler to finish, so the drain after it sees this case's events
        // and not those of an earlier one.
        h.call([&]() { return h.client->session_notification(update_params(Json::parse(c.update))); });
        auto events = h.drain_events();
        if (c.event.empty()) {
            EXPECT_TRUE(events.empty()) << c.update;
        } else {
            // Checking the count first guards events[0] and also catches an update that sends two
            // events.
            ASSERT_EQ(events.size(), 1u) << c.update;
            EXPECT_EQ(describe(events[0]), c.event);
        }
    }
    auto lines = h.log.all();
    // The log covers the whole table. Four cases send no event, but just two of them count as
    // known gaps with the skip line; an update that cannot be read is logged in other words.
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(), "[acp-client] Unhandled SessionUpdate variant (forward-compat skip)"),
        2);
    EXPECT_TRUE(h.log.contains("session/update not understood"));
}

TEST(SessionUpdates, StreamedFromAnAgentInOrderWithoutAnswers) {
    // The "read" step comes after the updates and records the next line the agent receives, so an
    // unwanted answer to an update would land there.
    FakeAgent agent(R"({"steps":[
        {"update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"one"}}},
        {"update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"two"}}},
        {"update":{"sessionUpdate":"plan","entries":[]}},
        {"read":"after"}]})");
    std::vector<std::string> kinds;
    for (int i = 0; i < 3; ++i) {
        // next_event() hands the events over one at a time, so the order of kinds is the order of
        // arrival.
        auto e = agent.next_event();
        ASSERT_TRUE(e);
        kinds.emplace_back(e->kind());
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"message_chunk", "message_chunk", "plan"}));
    // The next thing the agent reads is our flush request: no answers to notifications came first.
    auto flush = agent.call(
        [&]() { return agent.connection->request_with_id("f1", "_kestrova/flush", Json::object()); });
    // The script ends after its read without an answer, so the request fails. That is expected, as
    // it serves only to give the agent a line to read.
    EXPECT_FALSE(flush);
    // Had the client answered an update, that line would have been read first and would have no
    // such method.
    EXPECT_EQ(agent.reply("after")["method"], "_kestrova/flush");
}

}  // namespace
}  // namespace kestrova::acp::test
