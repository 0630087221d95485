// The built-in texts and the placeholder checks of goal templates.

#include <gtest/gtest.h>

#include "settings/defaults.hpp"
#include "settings/goal_templates.hpp"

using namespace kestrova::settings;

TEST(GoalTemplates, BuiltInTextsHaveTheirExactSize) {
    // Sizes are in bytes, not characters, so an edit to a built-in text that changes its length
    // has to change the number here too.
    EXPECT_EQ(default_judge_prompt().size(), 1258u);
    EXPECT_EQ(default_judge_prompt().back(), '\n');
    // The three escaped bytes are one dash in UTF-8. Finding them shows that the text was not
    // re-encoded on the way into the program.
    EXPECT_NE(default_judge_prompt().find("access \xe2\x80\x94 you"), std::string::npos);
    EXPECT_EQ(default_handoff_template().size(), 148u);
    // rfind with position 0 can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(default_handoff_template().rfind("\xe2\x9c\x93 Previous", 0), 0u);
    EXPECT_EQ(default_commit_message_prompt().size(), 620u);
    // This text ends on its closing fence with no newline after it, unlike the judge prompt.
    EXPECT_EQ(default_commit_message_prompt().substr(default_commit_message_prompt().size() - 4), "\n```");
    EXPECT_FALSE(missing_placeholders(default_judge_prompt(), judge_placeholders));
    EXPECT_FALSE(missing_placeholders(default_handoff_template(), handoff_placeholders));
}

TEST(GoalTemplates, MissingPlaceholders) {
    // A text of blanks, including the wide space U+3000, contains none of the placeholders, so all
    // six are reported.
    auto all = missing_placeholders(" \n\t\u3000 ", judge_placeholders);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 6u);
    auto one = missing_placeholders("{{goal}} {{conversation}} {{maxIterations}} {{criterionIndex}} {{totalCriteria}}",
                                    judge_placeholders);
    EXPECT_EQ(one, (std::vector<std::string>{"{{iteration}}"}));
    auto capital = missing_placeholders(
        "{{Goal}} {{conversation}} {{iteration}} {{maxIterations}} {{criterionIndex}} "
        "{{totalCriteria}}",
        judge_placeholders);
    // Placeholders match by exact case: {{Goal}} does not stand in for {{goal}}.
    EXPECT_EQ(capital, (std::vector<std::string>{"{{goal}}"}));
    EXPECT_EQ(template_placeholder_error({}), "Prompt template invalid");
    EXPECT_EQ(template_placeholder_error({"{{goal}}", "{{iteration}}"}),
              "Prompt template is missing required placeholder(s): {{goal}}, {{iteration}}");
}

TEST(GoalTemplates, DefaultTemplateIsRepairedOrAdded) {
    EXPECT_EQ(ensure_default_prompt_template({}), default_prompt_templates());

    // The entry with id "default" lacks placeholders, so its content is replaced while its name
    // and place stay. Entry "a" lacks them too but is left alone, because only the default
    // template is repaired.
    std::vector<PromptTemplate> list{{"a", "A", "x"}, {"default", "Mine", "{{goal}} only"}};
    auto repaired = ensure_default_prompt_template(list);
    ASSERT_EQ(repaired.size(), 2u);
    EXPECT_EQ(repaired[0], list[0]);
    EXPECT_EQ(repaired[1].name, "Mine");
    EXPECT_EQ(repaired[1].content, default_judge_prompt());

    // Ids match by case, so "Default" is an ordinary template and the real default is put in front
    // of it.
    auto added = ensure_default_prompt_template({{"Default", "D", "x"}});
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0].id, "default");
    EXPECT_EQ(added[1].id, "Default");
}
