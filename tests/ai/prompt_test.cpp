/*
 * Checks how the prompt for a commit message is put together from a template, optional project
 * rules, an optional subject line and the diff. The default template is tested as a whole, the
 * replacement of a single placeholder on its own, and the loading of rules with files in a
 * temporary folder. Line breaks are compared exactly, since most of the rules concern which blank
 * lines stay when a value is missing.
 */
#include "ai/prompt.hpp"

#include <gtest/gtest.h>

#include "settings/defaults.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::ai::prompt {
namespace {

const std::string hint_line =
    "The user has typed this subject line; use it verbatim as the first line and write the body below it:";

// The default template's first ten lines and what follows them.
std::string head() {
    const std::string t = settings::default_commit_message_prompt();
    // Stops before the blank line above the rules, so each expected text below has to spell out
    // the line breaks that follow.
    return t.substr(0, t.find("\n\n{{rules}}"));
}

TEST(Prompt, DefaultTemplateForEachMixOfRulesAndSubject) {
    // Pins the template's length; if its text changes, the test stops here instead of failing in
    // every row.
    ASSERT_EQ(settings::default_commit_message_prompt().size(), 620u);
    const std::string tail = "Diff:\n```diff\nDIFF\n```";
    struct Case {
        std::optional<std::string> rules, subject;
        std::string after_head;
    };
    // A subject of spaces counts as none, and a real one is trimmed. Rules lose their final line
    // feeds but not a carriage return, so "R\r\n" leaves "R\r".
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, "\n" + tail},
        {std::nullopt, "   ", "\n" + tail},
        {"Use emoji.\n\n\n", std::nullopt, "\n\nProject rules:\nUse emoji.\n" + tail},
        {std::nullopt, "  fix: x  ", "\n" + hint_line + "\nfix: x\n\n" + tail},
        {"R\r\n", "s", "\n\nProject rules:\nR\r\n\n" + hint_line + "\ns\n\n" + tail},
    };
    for (const auto& c : cases)
        EXPECT_EQ(build_prompt(settings::default_commit_message_prompt(), c.rules, c.subject, "DIFF"),
                  head() + c.after_head)
            << c.rules.value_or("-") << "|" << c.subject.value_or("-");
}

TEST(Prompt, FillingPlaceholders) {
    struct Case {
        std::string name, template_text, placeholder, value, expected;
    };
    // An empty value removes the placeholder's whole line and the blank lines around it, but a
    // placeholder that shares its line with other text stays as written. A value of line feeds
    // only is not empty: it is replaced by nothing and its line remains.
    const std::vector<Case> cases = {
        {"value loses its final line feeds", "a {{x}} b", "{{x}}", "v\r\n\n", "a v\r b"},
        {"only line feeds: replaced in place", "a\n{{x}}\nb", "{{x}}", "\n\n", "a\n\nb"},
        {"placeholder sharing its line stays", "a {{x}}\n\nb", "{{x}}", "", "a {{x}}\n\nb"},
        {"first line with a blank after it", "{{x}}\n\nb", "{{x}}", "", "b"},
        {"blank lines around go", "a\n\n{{x}}\n\nb", "{{x}}", "", "a\nb"},
        {"crlf placeholder line", "a\r\n\r\n{{x}}\r\n\r\nb", "{{x}}", "", "a\r\nb"},
        {"white space around the placeholder", "a\n  {{x}}\t\nb", "{{x}}", "", "a\nb"},
        {"every occurrence", "{{x}}-{{x}}", "{{x}}", "v", "v-v"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fill_placeholder(c.template_text, c.placeholder, c.value), c.expected) << c.name;
}

TEST(Prompt, LaterPlaceholdersReachIntoEarlierValues) {
    // The rules go in first, so the {{diff}} inside them is filled as well and D appears twice.
    EXPECT_EQ(build_prompt("{{rules}}\n{{diff}}", "see {{diff}}", std::nullopt, "D"), "Project rules:\nsee D\nD");
    // A template without placeholders comes back as it is; the diff is not appended.
    EXPECT_EQ(build_prompt("no diff here", std::nullopt, std::nullopt, "D"), "no diff here");
}

TEST(Prompt, ProjectRulesComeFromTheFirstUsableFile) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> files;
        std::optional<std::string> rules;
    };
    // A blank or undecodable file lets the next one have its turn. The chosen text is returned
    // untrimmed, as the line feed in "agents\n" shows.
    const std::vector<Case> cases = {
        {"none", {}, std::nullopt},
        {"blank CLAUDE.md gives way", {{"CLAUDE.md", " \n\n"}, {"AGENTS.md", "agents\n"}}, "agents\n"},
        {"CLAUDE.md first", {{"CLAUDE.md", "claude"}, {".rules", "rules"}}, "claude"},
        {"not UTF-8 is skipped", {{"CLAUDE.md", "\xFF\xFE"}, {".rules", "rules"}}, "rules"},
        {"all blank", {{".rules", "\t"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        // A new folder for each row keeps the files of one row from answering for the next.
        test::TempDir dir;
        for (const auto& [name, content] : c.files) test::write_file(dir / name, content);
        EXPECT_EQ(load_project_rules(dir.path()), c.rules) << c.name;
    }
}

}  // namespace
}  // namespace kestrova::ai::prompt
