// The transcript, the judge prompt, the reminder and the hand-over text.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "goals/prompts.hpp"
#include "settings/goal.hpp"

namespace kestrova::goals {
namespace {

using acp::AcpEvent;
using acp_manager::SequencedEvent;

SequencedEvent entry(std::uint64_t seq, AcpEvent event) {
    return SequencedEvent{seq, std::make_shared<const AcpEvent>(std::move(event))};
}
AcpEvent chunk(const char* text) { return AcpEvent::MessageChunk{{{"type", "text"}, {"text", text}}}; }
AcpEvent prompt(const char* text) { return AcpEvent::PromptStart{text}; }
AcpEvent end() { return AcpEvent::PromptEnd{"end_turn"}; }

TEST(GoalTexts, BuiltInTextsByteForByte) {
    const std::string judge = default_prompt_template();
    // The size pins the whole text while the checks below pin its key passages, so an edit to the
    // template needs this number changed too.
    EXPECT_EQ(judge.size(), 1258u);
    EXPECT_EQ(judge.substr(0, 63), "You are the goal-judging supervisor for a target coding agent.\n");
    EXPECT_NE(judge.find("\n\n  <action type=\"continue\">Short, concrete,"), std::string::npos);
    EXPECT_NE(judge.find("\nOR\n\n  <action type=\"complete\">Brief reason"), std::string::npos);
    EXPECT_TRUE(judge.ends_with("clear evidence the criterion is satisfied.\n"));
    // Counted in bytes: each of the four ellipses in this text takes three bytes in UTF-8.
    EXPECT_EQ(parse_reminder.size(), 370u);
    EXPECT_TRUE(parse_reminder.starts_with("Your previous response could not be parsed. You MUST respond"));
    EXPECT_NE(parse_reminder.find(" shapes:\n  <action type=\"continue\">\xE2\x80\xA6natural-language guidance "
                                  "for the target agent\xE2\x80\xA6</action>\n  <action type=\"complete\">\xE2\x80\xA6"
                                  "short reason\xE2\x80\xA6</action>\nDo not use"),
              std::string::npos);
    EXPECT_TRUE(parse_reminder.ends_with("outside the action tag."));

    // The numbers are the iteration and its maximum, then the criterion's position and the total.
    // The position is inserted as given, so callers pass it counted from 1, not the zero-based
    // index.
    auto filled = render_judge_prompt(judge, "c", "t", 0, 20, 1, 3);
    EXPECT_NE(filled.find("\nYou are evaluating criterion 1 of 3.\n"), std::string::npos);
    EXPECT_NE(filled.find("\nIteration: 0 of 20\n"), std::string::npos);
    EXPECT_NE(filled.find("(verbatim from the user):\nc\n"), std::string::npos);
}

TEST(GoalTexts, EscapingTurnsFourCharactersIntoEntities) {
    EXPECT_EQ(escape_xml("Say \"hi\" & go"), "Say &quot;hi&quot; &amp; go");
    // Text that already looks like an entity is escaped again, so "&lt;" becomes "&amp;lt;" and
    // reads back as it was written. Apostrophes, newlines and tabs stay as they are.
    EXPECT_EQ(escape_xml("&lt; <b> 'x'\n\t"), "&amp;lt; &lt;b&gt; 'x'\n\t");
}

// The cursor is the sequence number of the last entry already covered. Rendering starts just above
// it and moves it to the last entry looked at, even when that entry adds no text; otherwise the
// same entries would be gone through again on the next call.
TEST(GoalTexts, TranscriptCoversOnlyWhatTheJudgeHasNotSeen) {
    struct Case {
        const char* name;
        std::vector<SequencedEvent> log;
        std::uint64_t cursor_before;
        std::string expected;
        std::uint64_t cursor_after;
    };
    const std::string open = "<conversation>\n";
    const std::string close = "</conversation>";
    // Chunks gather into one assistant message until something closes it: a turn end does, an
    // error does not, so "a", error, "b" gives "ab". A tool call with an empty title keeps the
    // empty name, and only a missing title becomes "unknown". The image chunk after them has no
    // text and yields no message, yet the cursor still reaches 3.
    const Case cases[] = {
        {"nothing new", {entry(3, end())}, 3, open + close, 3},
        {"chunks join and are escaped",
         {entry(1, chunk("Hel")), entry(2, chunk("lo <b>"))},
         0,
         open + "  <message role=\"assistant\">Hello &lt;b&gt;</message>\n" + close,
         2},
        {"a turn end splits messages",
         {entry(1, chunk("a")), entry(2, end()), entry(3, chunk("b"))},
         0,
         open + "  <message role=\"assistant\">a</message>\n  <message role=\"assistant\">b</message>\n" + close,
         3},
        {"an error does not split",
         {entry(1, chunk("a")), entry(2, AcpEvent::Error{"boom"}), entry(3, chunk("b"))},
         0,
         open + "  <message role=\"assistant\">ab</message>\n" + close,
         3},
        {"entries at or below the cursor are skipped",
         {entry(5, prompt("old")), entry(6, chunk("old")), entry(7, prompt("Say \"hi\" & go"))},
         6,
         open + "  <message role=\"user\">Say &quot;hi&quot; &amp; go</message>\n" + close,
         7},
        {"tool titles, empty and missing",
         {entry(1, AcpEvent::ToolCall{{{"title", ""}}}), entry(2, AcpEvent::ToolCall{{{"kind", "read"}}}),
          entry(3, AcpEvent::MessageChunk{{{"type", "image"}}})},
         0,
         open + "  <tool_call name=\"\" />\n  <tool_call name=\"unknown\" />\n" + close,
         3},
        {"passed-over kinds still move the cursor",
         {entry(8, AcpEvent::GoalUpdated{}), entry(9, AcpEvent::ThoughtChunk{{{"text", "hm"}}})},
         0,
         open + close,
         9},
    };
    for (const auto& c : cases) {
        // A copy for each case, because render_transcript changes the cursor it is given.
        std::uint64_t cursor = c.cursor_before;
        EXPECT_EQ(render_transcript(c.log, cursor), c.expected) << c.name;
        EXPECT_EQ(cursor, c.cursor_after) << c.name;
    }
}

// The goal goes in first, so the "{{iteration}}" it contains is filled by the later iteration pass
// and becomes "at 4". The conversation goes in after the goal pass, so a "{{goal}}" inside the
// transcript stays as text.
TEST(GoalTexts, PlaceholdersAreFilledInOrder) {
    // A placeholder inside an inserted value is filled only by a later pass.
    EXPECT_EQ(
        render_judge_prompt("{{goal}}|{{conversation}}|{{totalCriteria}}", "at {{iteration}}", "{{goal}}", 4, 9, 2, 3),
        "at 4|{{goal}}|3");
    EXPECT_EQ(render_judge_prompt("no placeholders", "g", "c", 0, 1, 1, 1), "no placeholders");
    EXPECT_EQ(render_handoff("Done: {{verdict}} Next ({{criterionIndex}}/{{totalCriteria}}): {{nextCriterion}}", "ok",
                             "ship it", 2, 2),
              "Done: ok Next (2/2): ship it");
    // An empty hand-over template gives an empty text; no built-in wording takes its place.
    EXPECT_EQ(render_handoff("", "ok", "x", 1, 1), "");
    // Every occurrence of a known placeholder is filled, while "{{goal}}", which the hand-over
    // does not know, is left standing.
    EXPECT_EQ(render_handoff("{{goal}} {{verdict}}{{verdict}}", "v", "", 1, 1), "{{goal}} vv");
}

TEST(GoalTexts, TemplateChoice) {
    settings::GoalAgentConfig config;
    config.promptTemplates = {{"default", "D", "default text"}, {"strict", "S", "strict text"}};
    EXPECT_EQ(choose_prompt_template(config, std::string("strict")), "strict text");
    // Ids are compared with their case, so "Strict" finds nothing and the template with the id
    // "default" is used.
    EXPECT_EQ(choose_prompt_template(config, std::string("Strict")), "default text");
    EXPECT_EQ(choose_prompt_template(config, std::nullopt), "default text");
    config.promptTemplates = {{"strict", "S", "strict text"}};
    // With neither the wanted id nor "default" in the list, the built-in text is used, not
    // whichever template happens to be there.
    EXPECT_EQ(choose_prompt_template(config, std::string("other")), default_prompt_template());
    config.promptTemplates.clear();
    EXPECT_EQ(choose_prompt_template(config, std::nullopt), default_prompt_template());
}

}  // namespace
}  // namespace kestrova::goals
