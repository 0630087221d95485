/*
 * Pins the exact text that event_to_ws_json gives for an event and a sequence number. The main
 * test is a table: each row pairs an event with the full JSON string expected for the number 7, so
 * key order, null handling and the closing seq are checked together. Two smaller tests cover both
 * ends of the 64-bit number range and text that cannot be encoded, where the result is empty
 * instead of a string.
 */
#include <gtest/gtest.h>

#include "routes/acp/event_json.hpp"

namespace kestrova::routes::acp {
namespace {

using kestrova::acp::AcpEvent;
using kestrova::acp::Json;

TEST(EventJson, EveryKindWithItsKeysInOrderAndSeqLast) {
    // The keys are not in alphabetical order, so a Json type that sorted them would give text
    // before type and fail the first two rows.
    Json text = {{"type", "text"}, {"text", "hi"}};
    struct Case {
        AcpEvent event;
        std::string expected;
    };
    // An unset optional is handled in two ways, and the rows fix both: exit_status, modes,
    // config_options, commands and goal are written as null, while an unset content in
    // goal_agent_activity leaves its key out. An empty array stays [] and does not turn into null.
    std::vector<Case> cases{
        {AcpEvent::MessageChunk{text}, R"({"type":"message_chunk","content":{"type":"text","text":"hi"},"seq":7})"},
        {AcpEvent::ThoughtChunk{text}, R"({"type":"thought_chunk","content":{"type":"text","text":"hi"},"seq":7})"},
        {AcpEvent::ToolCall{Json{{"toolCallId", "c1"}}},
         R"({"type":"tool_call","tool_call":{"toolCallId":"c1"},"seq":7})"},
        {AcpEvent::ToolCallUpdate{Json{{"status", "done"}}},
         R"({"type":"tool_call_update","tool_call_update":{"status":"done"},"seq":7})"},
        {AcpEvent::Plan{Json::array({1, 2})}, R"({"type":"plan","entries":[1,2],"seq":7})"},
        {AcpEvent::PermissionRequest{"r1", Json{{"title", "t"}}, Json::array()},
         R"({"type":"permission_request","request_id":"r1","tool_call":{"title":"t"},"options":[],"seq":7})"},
        {AcpEvent::TerminalOutput{"t1", "ls", "a\nb", false, std::nullopt},
         R"({"type":"terminal_output","terminal_id":"t1","command":"ls","output":"a\nb","truncated":false,"exit_status":null,"seq":7})"},
        {AcpEvent::TerminalOutput{"t1", "ls", "", true, Json{{"exitCode", 0}}},
         R"({"type":"terminal_output","terminal_id":"t1","command":"ls","output":"","truncated":true,"exit_status":{"exitCode":0},"seq":7})"},
        {AcpEvent::SessionState{},
         R"({"type":"session_state","modes":null,"config_options":null,"commands":null,"seq":7})"},
        {AcpEvent::SessionState{Json{{"currentModeId", "a"}}, std::nullopt, Json::array()},
         R"({"type":"session_state","modes":{"currentModeId":"a"},"config_options":null,"commands":[],"seq":7})"},
        {AcpEvent::PromptStart{"do \"it\""}, R"({"type":"prompt_start","text":"do \"it\"","seq":7})"},
        {AcpEvent::PromptEnd{"end_turn"}, R"({"type":"prompt_end","stop_reason":"end_turn","seq":7})"},
        {AcpEvent::Error{"bad"}, R"({"type":"error","message":"bad","seq":7})"},
        {AcpEvent::UsageUpdate{Json{{"used", 5}}}, R"({"type":"usage_update","usage":{"used":5},"seq":7})"},
        {AcpEvent::PermissionResolved{"r1"}, R"({"type":"permission_resolved","request_id":"r1","seq":7})"},
        {AcpEvent::GoalUpdated{}, R"({"type":"goal_updated","goal":null,"seq":7})"},
        {AcpEvent::GoalUpdated{Json{{"status", "running"}}},
         R"({"type":"goal_updated","goal":{"status":"running"},"seq":7})"},
        {AcpEvent::GoalActionEmitted{"s", "complete", "done"},
         R"({"type":"goal_action_emitted","session_id":"s","action_type":"complete","text":"done","seq":7})"},
        {AcpEvent::GoalAgentActivity{"judge", std::nullopt},
         R"({"type":"goal_agent_activity","kind":"judge","seq":7})"},
        {AcpEvent::GoalAgentActivity{"judge", "thinking"},
         R"({"type":"goal_agent_activity","kind":"judge","content":"thinking","seq":7})"},
    };
    for (const auto& c : cases) {
        // An empty result does not equal a string, so a failed conversion also fails here.
        EXPECT_EQ(event_to_ws_json(c.event, 7), c.expected);
        // The same event and number give the same bytes again.
        EXPECT_EQ(event_to_ws_json(c.event, 7), event_to_ws_json(c.event, 7));
    }
}

TEST(EventJson, SeqIsWrittenAsGiven) {
    AcpEvent e = AcpEvent::Error{"x"};
    EXPECT_EQ(event_to_ws_json(e, 0), R"({"type":"error","message":"x","seq":0})");
    // This is 2^64 - 1; passing through a signed integer or a double would change its digits.
    EXPECT_EQ(event_to_ws_json(e, 18446744073709551615ull),
              R"({"type":"error","message":"x","seq":18446744073709551615})");
}

TEST(EventJson, TextThatIsNotUtf8GivesNoMessage) {
    // The byte ff cannot occur in UTF-8 at all. The next line's c3 opens a two-byte sequence that
    // ends too early, this time inside a Json value instead of a plain string.
    EXPECT_FALSE(event_to_ws_json(AcpEvent::Error{"bad \xff byte"}, 1));
    EXPECT_FALSE(event_to_ws_json(AcpEvent::MessageChunk{Json("\xc3")}, 1));
}

}  // namespace
}  // namespace kestrova::routes::acp
