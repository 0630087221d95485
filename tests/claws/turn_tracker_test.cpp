/*
 * Feeds event sequences to a turn tracker and checks the turn it reports for the last event. The
 * tracker gathers the prompt and the answer text between calls, so the order of events matters and
 * each case gets a new tracker. A turn comes out when an end or an error closes a started prompt.
 */
#include <gtest/gtest.h>

#include "claws/turn_tracker.hpp"

namespace kestrova::claws {
namespace {

using Json = nlohmann::ordered_json;
using E = acp::AcpEvent;

TEST(TurnTracker, TurnsEndWithTheirPromptAndAnswer) {
    struct Case {
        const char* name;
        std::vector<E> events;
        std::optional<std::string> prompt;  // of the turn that ended with the last event
        std::string reply;
        bool success;
    };
    // In "answered", the text object "A" and the bare string "B" join to "AB", while the thought
    // and the image add nothing. In "failed", the error text replaces the partial answer.
    const std::vector<Case> cases = {
        {"answered",
         {E::PromptStart{"hi"}, E::MessageChunk{Json{{"type", "text"}, {"text", "A"}}}, E::ThoughtChunk{Json("x")},
          E::MessageChunk{Json("B")}, E::MessageChunk{Json{{"type", "image"}}}, E::PromptEnd{"end_turn"}},
         "hi",
         "AB",
         true},
        {"failed", {E::PromptStart{"go"}, E::MessageChunk{Json("partial")}, E::Error{"boom"}}, "go", "boom", false},
        {"a second start replaces the first",
         {E::PromptStart{"one"}, E::MessageChunk{Json("1")}, E::PromptStart{"two"}, E::PromptEnd{"end_turn"}},
         "two",
         "",
         true},
        {"no start seen", {E::MessageChunk{Json("lost")}, E::PromptEnd{"end_turn"}}, std::nullopt, "", true},
        {"an error after the end records nothing more",
         {E::PromptStart{"p"}, E::PromptEnd{"end_turn"}, E::Error{"late"}},
         std::nullopt,
         "",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TurnTracker tracker;
        std::optional<AttachedTurn> last;
        // Overwritten at each step, so only the result of the last event is judged.
        for (const auto& event : c.events) last = tracker.observe(event);
        ASSERT_EQ(last.has_value(), c.prompt.has_value());
        // Without a turn there is nothing to compare; the reply and success of such cases are
        // placeholders.
        if (!last) continue;
        EXPECT_EQ(last->prompt, *c.prompt);
        EXPECT_EQ(last->reply, c.reply);
        EXPECT_EQ(last->success, c.success);
    }
}

}  // namespace
}  // namespace kestrova::claws
