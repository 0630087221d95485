/*
 * Checks the two steps that turn a Markdown reply into Telegram messages: to_telegram_html
 * converts it to the small set of tags Telegram accepts, and split_message cuts the result into
 * parts of at most 4096 bytes. Both are called directly on strings, with no server involved. The
 * last test chains them in the order a long reply needs, first converting and then splitting.
 */
#include <gtest/gtest.h>

#include "telegram/html.hpp"

namespace kestrova::telegram {
namespace {

struct HtmlCase {
    std::string markdown;
    std::string html;
};

// Telegram has no tags for headings, lists, tables or images, so these become bold text, bullets,
// tab-separated cells and the alt text. Numbered items lose their numbers and nested ones their
// indent. Raw HTML is escaped and shown as text, runs of blank lines shrink to one, and input of
// nothing but whitespace gives an empty string.
TEST(TelegramHtml, MarkdownBecomesTelegramsSubset) {
    const std::vector<HtmlCase> cases = {
        {"Run **fast** with `a<b`", "Run <b>fast</b> with <code>a&lt;b</code>"},
        {"# Title\n\nBody", "<b>Title</b>\n\nBody"},
        {"> quoted", "<i>quoted\n\n</i>"},
        {"*soft* and ~~gone~~", "<i>soft</i> and <s>gone</s>"},
        {"```diff\n-a\n+b\n```", "<pre><code class=\"language-diff\">-a\n+b\n</code></pre>"},
        {"```\nplain & simple\n```", "<pre>plain &amp; simple\n</pre>"},
        {"    indented", "<pre>indented\n</pre>"},
        {"```rust ignore\nx\n```", "<pre><code class=\"language-rust ignore\">x\n</code></pre>"},
        {"- one\n- two", "\u2022 one\n\u2022 two"},
        {"1. first\n2. second", "\u2022 first\n\u2022 second"},
        {"[site](https://e.com/?a=1&b=2)", "<a href=\"https://e.com/?a=1&amp;b=2\">site</a>"},
        {"- loose\n\n- items", "\u2022 loose\n\n\u2022 items"},
        {"- outer\n  - inner", "\u2022 outer\n\u2022 inner"},
        {"![alt text](pic.png)", "alt text"},
        {"<b>raw</b> tag", "&lt;b&gt;raw&lt;/b&gt; tag"},
        {"<div>\nblock\n</div>", "&lt;div&gt;\nblock\n&lt;/div&gt;"},
        {"line one\nline two", "line one\nline two"},
        {"hard  \nbreak", "hard\n\nbreak"},
        {"above\n\n---\n\nbelow", "above\n\n---\n\nbelow"},
        {"| a | b |\n|---|---|\n| 1 | 2 |", "a\tb\t\n1\t2"},
        {"a\n\n\n\n\nb", "a\n\nb"},
        {"", ""},
        {"  \n\t ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(to_telegram_html(c.markdown), c.html) << c.markdown;
}

TEST(TelegramHtml, EscapeLeavesQuotesAlone) {
    EXPECT_EQ(escape_html("a & <b> \"c\" 'd'"), "a &amp; &lt;b&gt; \"c\" 'd'");
}

TEST(TelegramSplit, MessagesKeepToTheLimitAndCutAtLineEnds) {
    // Empty input gives one empty part, not an empty list, so callers can rely on a first element.
    EXPECT_EQ(split_message(""), std::vector<std::string>{""});
    EXPECT_EQ(split_message(std::string(4096, 'a')).size(), 1u);
    auto two = split_message(std::string(4097, 'a'));
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].size(), 4096u);
    EXPECT_EQ(two[1], "a");

    std::string paragraphs = std::string(3000, 'a') + "\n\n" + std::string(1998, 'b');
    // A lone newline at byte 1500 tempts the splitter to cut early. The cut must come after the
    // blank line instead, at 3000 + 2 = 3002, leaving the 1998 bytes of "b".
    paragraphs[1500] = '\n';
    auto at_blank_line = split_message(paragraphs);
    ASSERT_EQ(at_blank_line.size(), 2u);
    EXPECT_EQ(at_blank_line[0].size(), 3002u);
    EXPECT_TRUE(at_blank_line[0].ends_with("\n\n"));
    EXPECT_EQ(at_blank_line[1], std::string(1998, 'b'));

    std::string lines = std::string(3000, 'a') + "\n" + std::string(1999, 'b');
    auto at_line_end = split_message(lines);
    ASSERT_EQ(at_line_end.size(), 2u);
    // The newline stays with the first part: 3000 + 1.
    EXPECT_EQ(at_line_end[0].size(), 3001u);
}

TEST(TelegramSplit, NeverCutsInsideACharacter) {
    // "€" has three bytes; byte 4096 falls inside one for each of the offsets below.
    for (std::size_t lead : {4094u, 4095u}) {
        std::string text = std::string(lead, 'a');
        while (text.size() < 5000) text += "\u20ac";
        auto parts = split_message(text);
        ASSERT_EQ(parts.size(), 2u);
        // With a lead of 4094 the limit would keep two bytes of the first "€", with 4095 one byte.
        // In both cases the cut moves back to where the character begins.
        EXPECT_EQ(parts[0].size(), lead) << lead;
        EXPECT_EQ(parts[0] + parts[1], text);
    }
    std::string euros;
    while (euros.size() < 9000) euros += "\u20ac";
    for (const auto& part : split_message(euros)) {
        EXPECT_LE(part.size(), 4096u);
        // 4096 is not a multiple of 3, so a cut exactly at the limit would leave a remainder here;
        // 4095 is the most a part can hold.
        EXPECT_EQ(part.size() % 3, 0u);
    }
}

TEST(TelegramSplit, LongCodeBlockIsCutInsideTheBlock) {
    std::string code = "```\n";
    // The 600 lines come to 70 + 720 + 4500 = 5290 bytes, enough to pass the limit.
    for (int i = 0; i < 600; ++i) code += "line " + std::to_string(i) + "\n";
    code += "```";
    auto parts = split_message(to_telegram_html(code));
    ASSERT_GE(parts.size(), 2u);
    EXPECT_TRUE(parts.front().starts_with("<pre>"));
    // The splitter adds no tags of its own: the block opens in the first part and closes in the
    // last.
    EXPECT_EQ(parts.front().find("</pre>"), std::string::npos);
    EXPECT_TRUE(parts.back().ends_with("</pre>"));
    EXPECT_EQ(parts.back().find("<pre>"), std::string::npos);
}

}  // namespace
}  // namespace kestrova::telegram
