// The judge's reply read into its action, over odd and malformed replies.

#include <gtest/gtest.h>

#include "goals/action_parser.hpp"

using kestrova::goals::GoalAction;
using kestrova::goals::parse_action;
using kestrova::settings::GoalActionType;

// An element that cannot be used does not end the search: a type of "note", a self-closed tag or a
// broken opening is passed over, and a later well-formed action still counts.
TEST(ActionParser, ReadsTheFirstWellFormedAction) {
    const auto C = GoalActionType::continue_;
    const auto D = GoalActionType::complete;
    struct Case {
        const char* reply;
        std::optional<GoalAction> expected;
    };
    // Tag name, type and closing tag match in either case, and the text comes back untrimmed. The
    // name needs no space after it, so "<actions type=complete>" is read as an action. Tab and
    // newline separate attributes, a vertical tab does not. An empty text is still an action,
    // while a missing closing tag or an unclosed quote gives none.
    const Case cases[] = {
        {"<action type='complete'>Tests pass.</action>", GoalAction{D, "Tests pass."}},
        {"Done. <ACTION TYPE=Continue>  run the tests </Action>", GoalAction{C, "  run the tests "}},
        {"<action type=\"continue\">Go</ACTION> trailing words", GoalAction{C, "Go"}},
        {"<action type=note>x</action><action type=continue>y</action>", GoalAction{C, "y"}},
        {"<action type=continue/>", std::nullopt},
        {"<action type=continue/> then <action type=complete>ok</action>", GoalAction{D, "ok"}},
        {"<action>x</action>", std::nullopt},
        {"<action type=continue>x", std::nullopt},
        {"<action data-type=complete type=continue>x</action>", GoalAction{C, "x"}},
        {"<action type = continue >x</action>", GoalAction{C, "x"}},
        {"<action type=\"complete>x</action>", std::nullopt},
        {"<action <action type=complete>ok</action>", GoalAction{D, "ok"}},
        {"<actions type=complete>ok</action>", GoalAction{D, "ok"}},
        {"<actiontype=complete>ok</action>", GoalAction{D, "ok"}},
        {"<action\ttype=complete\n>multi\nline</action>", GoalAction{D, "multi\nline"}},
        {"<action\vtype=complete>x</action>", std::nullopt},
        {"<action type=COMPLETE></action>", GoalAction{D, ""}},
        {"", std::nullopt},
        {"<actio", std::nullopt},
        {"no action here at all", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_action(c.reply), c.expected) << c.reply;
}
