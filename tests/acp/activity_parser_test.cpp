/*
 * Checks which activity records come out of terminal text, and how escape sequences are stripped
 * from it. `records_for` feeds the pieces to a fresh parser and flattens each record into one
 * string, so a test compares plain lists. The line rules are a table of whole texts, while the
 * last test cuts the text at awkward places to cover what the parser must carry from one piece to
 * the next.
 */
#include <gtest/gtest.h>

#include "acp/activity_parser.hpp"
#include "acp/ansi.hpp"

namespace kestrova::acp {
namespace {

// Gives kind:detail, with :status added when there is one. Nothing marks the end of the input, so
// a last line without a line break is still pending when the list is returned.
std::vector<std::string> records_for(const std::vector<std::string>& pieces) {
    std::vector<std::string> out;
    ActivityParser parser([&](TerminalActivity a) {
        std::string r = std::string(activity_kind_name(a.kind)) + ":" + a.detail;
        if (a.status) r += ":" + *a.status;
        out.push_back(r);
    });
    for (const auto& p : pieces) parser.feed(p);
    return out;
}

using Lines = std::vector<std::string>;

// An orphaned "[31m" without its escape character must go too, yet "[x]" and "[a1]" must stay as
// ordinary text.
TEST(StripAnsi, RemovesSequencesAndOrphanedRemains) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"\x1b[31mred\x1b[0m", "red"},
        {"\x1b[?2004hx", "x"},
        {"\x1b]0;title\x07text", "text"},
        {"\x1b]8;;link\x1b\\a", "a"},
        {"\x1b(Bb", "b"},
        {"\x1b"
         "Mc",
         "c"},
        {"[31mgone[0m", "gone"},
        {"[x] stays [a1]", "[x] stays [a1]"},
        {"\x1b[31", "\x1b[31"},  // unfinished: nothing to remove yet
        {"plain", "plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_ansi(c.in), c.out) << c.in;
}

// The first case expects nothing before a ">" line. Others expect a repeat to be dropped until a
// new ">" or, for thoughts, a bare "~": Read x, Read x, ">", Read x gives two records, not three.
TEST(ActivityParser, LineRules) {
    struct Case {
        Lines lines;
        Lines records;
    };
    const Case cases[] = {
        {{"\u25CF hello", "Read a.txt", ">", "Read a.txt"}, {"read:a.txt"}},
        {{">", "\u23BF  Command completed", "\u23BF Completed 3 edits", "\u23BF Error: boom", "\u23BF {\"a\":1}",
          "\u23BF other"},
         {"tool_result:Command completed:completed", "tool_result:Completed 3 edits:completed",
          "tool_result:Error: boom:error"}},
        {{">", "\u25CF Search - 3 files", "\u25CF doing things - more"},
         {"run:Search - 3 files", "response:doing things - more"}},
        {{">", "\u25CF The answer", "second line", "with   spaces", "ends (user)", "\u2500\u2500\u2500", "third"},
         {"response:The answer", "response:second line", "response:third"}},
        {{">", "~ thinking", "~", "~ thinking", "$ ls -la", "Bash(git status)", "Bash()", "\u23FA Bash npm test"},
         {"think:thinking", "think:thinking", "run:ls -la", "run:git status", "run:npm test"}},
        {{">", "\u25CF Answer", "Generating... (esc to interrupt)", "Generating plan", "\u2801 spinner"},
         {"response:Answer", "response:Generating plan"}},
        {{">", "Read x", "Read x", ">", "Read x"}, {"read:x", "read:x"}},
        {{">", "Edit a", "Writing b", "\u23FA Write c", "\u25CA \u2705 npm run build"},
         {"edit:a", "edit:b", "edit:c", "run:npm run build"}},
    };
    for (const auto& c : cases) {
        std::string text;
        for (const auto& l : c.lines) text += l + "\n";
        EXPECT_EQ(records_for({text}), c.records) << c.lines[0] << " / " << c.lines.back();
    }
}

TEST(ActivityParser, PiecesSplitInsideSequencesAndLines) {
    // The line is put together across pieces, so the cut inside "file.txt" must not show.
    EXPECT_EQ(records_for({">\nRead fi", "le.txt\n"}), (Lines{"read:file.txt"}));
    EXPECT_EQ(records_for({">\nx\x1b[3", "1mRead word\n"}), (Lines{}));  // the sequence completes: "xRead word"
    EXPECT_EQ(records_for({">\n\x1b[3", "1mRead word\n"}), (Lines{"read:word"}));
    EXPECT_EQ(records_for({">\nRead partial"}), (Lines{}));
    // The line is 9,005 characters long and complete, so the record is missing because of its
    // length and not for want of a line break.
    std::string long_line = ">\nRead " + std::string(9000, 'a') + "\n";
    auto r = records_for({long_line});
    ASSERT_EQ(r.size(), 0u);  // its beginning was cut, so it no longer starts with "Read "
}

}  // namespace
}  // namespace kestrova::acp
