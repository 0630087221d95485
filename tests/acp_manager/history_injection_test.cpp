/*
 * Checks how stored chat history becomes the text block put before a prompt, and which history
 * file that text is taken from. The first two tests feed message lists straight to
 * build_history_context and compare its text. The last one writes real history files to a
 * temporary folder and runs build_injection_context over them, judging it by the returned text and
 * by its log lines.
 */
#include <gtest/gtest.h>

#include "acp_manager/history_injection.hpp"
#include "harness.hpp"

namespace kestrova::acp_manager::test {
namespace {

using acp::AcpHistoryMessage;

// Only role and content differ between messages; the remaining fields are the same for each, so a
// case can turn on nothing else.
std::vector<AcpHistoryMessage> messages(std::initializer_list<std::pair<const char*, const char*>> list) {
    std::vector<AcpHistoryMessage> out;
    for (auto [role, content] : list) out.push_back(AcpHistoryMessage{role, content, 1, std::nullopt, std::nullopt});
    return out;
}

TEST(HistoryContext, PairsEachUserMessageWithTheReplyThatFollows) {
    struct Case {
        const char* name;
        std::vector<AcpHistoryMessage> messages;
        std::optional<std::string> text;
    };
    const std::string open = "<conversation_history>\n", close = "</conversation_history>\n";
    // For each user message the search for a reply passes over commands and errors, stops at a
    // thought or at the next user message, and takes the first assistant message. An unanswered
    // user message is still written, even when empty. Without a user message there is no text at
    // all, not an empty pair of tags.
    std::vector<Case> cases = {
        {"one exchange", messages({{"user", "a"}, {"assistant", "b"}}), open + "[User]: a\n[Assistant]: b\n" + close},
        {"command and error skipped", messages({{"user", "a"}, {"command", "x"}, {"error", "y"}, {"assistant", "b"}}),
         open + "[User]: a\n[Assistant]: b\n" + close},
        {"a thought ends the search", messages({{"user", "a"}, {"thought", "t"}, {"assistant", "b"}}),
         open + "[User]: a\n" + close},
        {"user after user", messages({{"user", "a"}, {"user", "c"}, {"assistant", "d"}}),
         open + "[User]: a\n[User]: c\n[Assistant]: d\n" + close},
        {"only the first reply", messages({{"user", "a"}, {"assistant", "b"}, {"assistant", "e"}}),
         open + "[User]: a\n[Assistant]: b\n" + close},
        {"empty user content", messages({{"user", ""}}), open + "[User]: \n" + close},
        {"no user message", messages({{"assistant", "b"}, {"terminal_output", "ls"}}), std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(build_history_context(c.messages), c.text) << c.name;
    // 23 for the opening line, 10 for the user line, 15 for the assistant line and 24 for the
    // closing line make 72.
    EXPECT_EQ(build_history_context(messages({{"user", "a"}, {"assistant", "b"}}))->size(), 72u);
}

TEST(HistoryContext, KeepsTheLastTenExchanges) {
    std::vector<AcpHistoryMessage> list;
    for (int i = 1; i <= 12; ++i) {
        list.push_back(AcpHistoryMessage{"user", "q" + std::to_string(i), 1, std::nullopt, std::nullopt});
        list.push_back(AcpHistoryMessage{"assistant", "r" + std::to_string(i), 1, std::nullopt, std::nullopt});
    }
    auto text = build_history_context(list);
    ASSERT_TRUE(text);
    // The newline is part of the search text, since a bare "q1" would also match q10, q11 and q12.
    // Twelve exchanges less the ten kept leave q3 as the oldest.
    EXPECT_EQ(text->find("[User]: q1\n"), std::string::npos);
    EXPECT_EQ(text->find("[User]: q2\n"), std::string::npos);
    EXPECT_EQ(text->find("<conversation_history>\n[User]: q3\n[Assistant]: r3\n"), 0u);
    EXPECT_NE(text->find("[User]: q12\n[Assistant]: r12\n</conversation_history>\n"), std::string::npos);
}

TEST(InjectionContext, ReadsTheHydrationSourceFirstThenTheHint) {
    TempDir dir;
    acp::AcpHistoryFile hydrate, hint;
    // The two files hold different text, so the result shows which one was read.
    hydrate.messages = messages({{"user", "from hydrate"}});
    hint.messages = messages({{"user", "from hint"}});
    ASSERT_TRUE(acp::write_history(dir.path(), "source", hydrate));
    ASSERT_TRUE(acp::write_history(dir.path(), "agent-1", hint));
    ManagerOptions options;
    Lines log;
    options.log = [&](const std::string& line) { log.add(line); };
    auto run = [&](std::optional<std::string> hydrate_id, std::optional<std::string> hint_id) {
        return kestrova::test::run_task(
            [&]() { return build_injection_context(dir.path(), hydrate_id, hint_id, options); });
    };
    EXPECT_NE(run("source", "agent-1")->find("from hydrate"), std::string::npos);
    EXPECT_NE(run(std::nullopt, "agent-1")->find("from hint"), std::string::npos);
    EXPECT_FALSE(run(std::nullopt, std::nullopt));
    EXPECT_TRUE(log.contains("build_injection_context: no lookup_id, returning None"));
    // A history that does not exist counts as an empty one: the read succeeds with zero messages
    // and there is nothing to inject.
    EXPECT_FALSE(run("missing", std::nullopt));
    EXPECT_TRUE(log.contains("history file read ok, messages=0 timeline=0"));

    // An unreadable file also gives no context, but unlike a missing one it is logged as a
    // failure.
    kestrova::test::write_file(dir / "broken.json", "{not json");
    EXPECT_FALSE(run("broken", std::nullopt));
    EXPECT_TRUE(log.contains("[acp] failed to read history for injection (broken): "));
    // The log gathers lines from all the runs above, so this one from the first run can be checked
    // last.
    EXPECT_TRUE(log.contains("build_injection_context called hydrate_id=Some(\"source\") acp_hint=Some(\"agent-1\")"));
}

}  // namespace
}  // namespace kestrova::acp_manager::test
