/*
 * Tests the parts of the rg search that need no process: building the argument list, expanding
 * file masks, reading JSON records, normalising paths and collecting a page. Most tests run a
 * table of inputs against exact results. The quick classification of a record is also checked
 * against the full parser, since a reader that counts records by the quick answer would otherwise
 * page wrongly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "record/api.hpp"
#include "search/rg_command.hpp"
#include "search/rg_json.hpp"
#include "search/search_page.hpp"

namespace kestrova::search {
namespace {

using ::testing::ElementsAre;

// The arguments expected at the front of each command. Whole vectors are compared, so their order
// counts as well as their presence.
const std::vector<std::string> fixed_head = {
    "--json", "--max-filesize=1M", "-g", "!node_modules",      "-g", "!.git",     "-g", "!*.min.js",
    "-g",     "!*.min.css",        "-g", "!package-lock.json", "-g", "!bun.lock", "-g", "!yarn.lock"};

std::vector<std::string> with_head(std::vector<std::string> tail) {
    auto args = fixed_head;
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
}

// Text search ignoring case is the default: regex drops --fixed-strings and case_sensitive drops
// --ignore-case. The pattern follows "--", so "-foo" and "--help" are searched for and not taken
// as options. A mask of only blanks and commas adds no glob.
TEST(RgArguments, FlagsGlobsAndThePatternAfterTheEndOfOptions) {
    EXPECT_EQ(rg_arguments({.q = "-foo"}), with_head({"--ignore-case", "--fixed-strings", "--", "-foo"}));
    EXPECT_EQ(rg_arguments({.q = "a(b", .regex = true, .case_sensitive = true, .whole_word = true}),
              with_head({"--word-regexp", "--", "a(b"}));
    EXPECT_EQ(rg_arguments({.q = "x", .case_sensitive = true, .file_mask = "*.{ts,tsx}"}),
              with_head({"--fixed-strings", "-g", "*.ts", "-g", "*.tsx", "--", "x"}));
    EXPECT_EQ(rg_arguments({.q = "--help", .case_sensitive = true, .file_mask = " , "}),
              with_head({"--fixed-strings", "--", "--help"}));
}

TEST(FileMask, ExpandsTheFirstBraceGroupOrSplitsAtCommas) {
    struct Case {
        const char* mask;
        std::vector<std::string> globs;
    };
    const Case cases[] = {
        {"*.ts, *.tsx", {"*.ts", "*.tsx"}},
        {"*.{ts, tsx}", {"*.ts", "*.tsx"}},
        {"src/*.{ts,}", {"src/*.ts", "src/*."}},
        {"{a,b}.{c,d}", {"a.{c,d}", "b.{c,d}"}},
        {"a}{b,c}", {"a}{b", "c}"}},
        {" , ,  ", {}},
        {"", {}},
        {"\u3000*.md\u3000", {"*.md"}},
        {"!*.lock", {"!*.lock"}},
    };
    for (const auto& c : cases) EXPECT_EQ(file_mask_to_globs(c.mask), c.globs) << c.mask;
}

// Built with the JSON library, so the path and text are escaped, but the keys come out sorted and
// not in rg's order. Unlike rg's output, the record has no line feed after it.
std::string match_line(const std::string& path, long line, const std::string& text) {
    nlohmann::json record = {{"type", "match"},
                             {"data",
                              {{"path", {{"text", path}}},
                               {"lines", {{"text", text}}},
                               {"line_number", line},
                               {"absolute_offset", 0},
                               {"submatches", nlohmann::json::array()}}}};
    return record.dump();
}

TEST(RgJson, ReadsMatchRecordsOnly) {
    JsonLineContext context{.search_dir_text = "/p", .request_path = ""};
    // A colon in the path does no harm, because path, line and text are separate JSON values and
    // are not split out of one line of text.
    auto match = parse_rg_json_line(match_line("src/a:b.ts", 7, "let x = 1;\n"), context);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->path, "src/a:b.ts");
    EXPECT_EQ(match->line, 7u);
    EXPECT_EQ(match->text, "let x = 1;");

    EXPECT_FALSE(parse_rg_json_line(R"({"type":"begin","data":{"path":{"text":"a"}}})", context));
    EXPECT_FALSE(parse_rg_json_line(R"({"type":"summary","data":{"elapsed_total":{"human":"0.1s"}}})", context));
    // Holding the quoted word match is not enough: the line must parse as JSON. The cases after it
    // refuse a line number that is negative, fractional or null.
    EXPECT_FALSE(parse_rg_json_line("not json \"match\"", context));
    EXPECT_FALSE(parse_rg_json_line(match_line("a", -3, "x"), context));
    EXPECT_FALSE(parse_rg_json_line(
        R"({"type":"match","data":{"path":{"text":"a"},"lines":{"text":"x"},"line_number":1.5}})", context));
    EXPECT_FALSE(parse_rg_json_line(
        R"({"type":"match","data":{"path":{"text":"a"},"lines":{"text":"x"},"line_number":null}})", context));
}

// The same record read both ways: strip_line_break removes CR LF as a unit, while strip_line_feeds
// leaves the carriage return in the text.
TEST(RgJson, LineEndsDifferBetweenThePagedAndTheStreamedForm) {
    auto line = match_line("crlf.txt", 1, "hello\r\n");
    auto paged = parse_rg_json_line(line, {.line_end = LineEnd::strip_line_break});
    auto streamed = parse_rg_json_line(line, {.line_end = LineEnd::strip_line_feeds});
    EXPECT_EQ(paged->text, "hello");
    EXPECT_EQ(streamed->text, "hello\r");
}

TEST(RgJson, BytesFormIsDecodedLossilyOnlyWhenAccepted) {
    // "caf\xE9.txt" and "caf\xE9" as base64
    std::string line =
        R"({"type":"match","data":{"path":{"bytes":"Y2Fm6S50eHQ="},"lines":{"bytes":"Y2Fm6Qo="},"line_number":3}})";
    // Values in the bytes form make the whole record unreadable by default. When they are
    // accepted, a byte that is not valid UTF-8 becomes U+FFFD.
    EXPECT_FALSE(parse_rg_json_line(line, {}));
    auto match = parse_rg_json_line(line, {.line_end = LineEnd::strip_line_break, .accept_bytes = true});
    ASSERT_TRUE(match);
    EXPECT_EQ(match->path, "caf\uFFFD.txt");
    EXPECT_EQ(match->text, "caf\uFFFD");
}

TEST(RgJson, QuickKindNeverDisagreesWithTheFullRead) {
    // The record is cut around the line number, so a case can put any number between the halves
    // while the rest stays in rg's layout.
    const std::string head = R"({"type":"match","data":{"path":{"text":"a.ts"},"lines":{"text":"x\n"},"line_number":)";
    const std::string tail = R"(,"absolute_offset":0,"submatches":[{"match":{"text":"x"},"start":0,"end":1}]}})";
    struct Case {
        std::string line;
        QuickKind kind;
    };
    // A definite answer needs rg's exact layout; anything odd must give unsure. 4294967295 is the
    // largest 32-bit line number and passes, while 4294967296 does not. "07" is not valid JSON,
    // and the shortened tail lacks its closing brackets. A begin record whose path is "match" is
    // unsure because the quoted word appears in it; in the context record the quotes around it are
    // escaped.
    const Case cases[] = {
        {head + "7" + tail, QuickKind::match},
        {head + "4294967295" + tail, QuickKind::match},
        {R"({"type":"match","data":{"path":{"text":"q\"uo\\te.ts"},"lines":{"text":"ends in \\"},"line_number":2)" +
             tail,
         QuickKind::match},
        {R"({"type":"begin","data":{"path":{"text":"a.ts"}}})", QuickKind::not_match},
        {R"({"type":"context","data":{"path":{"text":"a.ts"},"lines":{"text":"\"match\""},"line_number":1,)"
         R"("absolute_offset":0,"submatches":[]}})",
         QuickKind::not_match},
        {R"({"type":"begin","data":{"path":{"text":"match"}}})", QuickKind::unsure},
        {head + "4294967296" + tail, QuickKind::unsure},
        {head + "07" + tail, QuickKind::unsure},
        {head + "null" + tail, QuickKind::unsure},
        {head + "-3" + tail, QuickKind::unsure},
        {head + "7" + tail.substr(0, tail.size() - 3), QuickKind::unsure},
        {R"({"type":"match","data":{"path":{"bytes":"Y2Fm6S50eHQ="},"lines":{"text":"x"},"line_number":3)" + tail,
         QuickKind::unsure},
        {match_line("other/key/order.ts", 3, "x"), QuickKind::unsure},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quick_kind(c.line), c.kind) << c.line;
        for (bool accept_bytes : {false, true}) {
            const bool parsed = parse_rg_json_line(c.line, {.accept_bytes = accept_bytes}).has_value();
            // Unsure makes no claim, so the parser may go either way: the last case is a readable
            // match with its keys in another order, and the bytes case depends on accept_bytes.
            if (c.kind != QuickKind::unsure) {
                EXPECT_EQ(parsed, c.kind == QuickKind::match) << c.line;
            }
        }
    }
}

TEST(RgJson, TextIsCutAtThreeHundredCharacters) {
    std::string long_ascii(1000, 'a');
    auto ascii = parse_rg_json_line(match_line("f", 1, long_ascii + "\n"), {});
    EXPECT_EQ(ascii->text, std::string(300, 'a'));

    std::string long_wide;
    for (int i = 0; i < 400; ++i) long_wide += "\u00e9";
    auto wide = parse_rg_json_line(match_line("f", 1, long_wide), {});
    // The cut counts characters, not bytes: each é takes two bytes in UTF-8, so 300 of them make
    // 600 and none is split.
    EXPECT_EQ(wide->text.size(), 600u);
}

TEST(MatchPath, NormalisedRelativeToTheProject) {
    struct Case {
        const char* reported;
        const char* search_dir;
        const char* request_path;
        const char* expected;
    };
    // A relative path gets the request path put in front, so "main.rs" under "src/app/" becomes
    // "src/app/main.rs". An absolute one first loses the search directory. Backslashes, a leading
    // "./" and repeated or leading slashes are tidied away.
    const Case cases[] = {
        {"main.rs", "/p/src/app", "src/app/", "src/app/main.rs"},
        {"src\\app\\main.rs", "/p", "", "src/app/main.rs"},
        {"./lib/a.ts", "/p/src", "src", "src/lib/a.ts"},
        {"/p/src/lib/a.ts", "/p/src", "src//", "src/lib/a.ts"},
        {"//x", "/q", "", "x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalise_match_path(c.reported, c.search_dir, c.request_path), c.expected) << c.reported;
    }
}

// Lines are numbered from 1, so a line number on a page tells which match it was.
std::vector<SearchMatch> numbered(int count) {
    std::vector<SearchMatch> out;
    for (int i = 0; i < count; ++i) out.push_back({.path = "f", .line = static_cast<std::uint32_t>(i + 1)});
    return out;
}

struct PageResult {
    std::vector<std::uint32_t> lines;
    bool has_more;
    bool stopped_early;
};

// Feeds matches as a reader would, asking full() before each one; stopped_early means that some
// were never handed over.
PageResult page_of(int available, std::uint64_t offset, std::uint64_t limit) {
    PageCollector collector(offset, limit);
    int read = 0;
    for (auto& match : numbered(available)) {
        if (collector.full()) break;
        collector.add(std::move(match));
        ++read;
    }
    auto page = collector.take();
    PageResult result{{}, page.has_more, read < available};
    for (const auto& m : page.matches) result.lines.push_back(m.line);
    return result;
}

// The collector needs one match beyond the page to know there is more: with offset 5 and limit 5,
// ten matches end exactly at the page and give false, eleven give true. A limit of 0 keeps nothing
// but still reports whether a match follows the offset.
TEST(PageCollector, PagesAndTheMoreFlag) {
    EXPECT_THAT(page_of(25, 20, 10).lines, ElementsAre(21, 22, 23, 24, 25));
    EXPECT_FALSE(page_of(25, 20, 10).has_more);
    EXPECT_EQ(page_of(25, 0, 10).lines.size(), 10u);
    EXPECT_TRUE(page_of(25, 0, 10).has_more);
    EXPECT_TRUE(page_of(25, 0, 10).stopped_early);
    EXPECT_TRUE(page_of(25, 30, 10).lines.empty());
    EXPECT_FALSE(page_of(25, 30, 10).has_more);
    EXPECT_TRUE(page_of(25, 0, 0).lines.empty());
    EXPECT_TRUE(page_of(25, 0, 0).has_more);
    EXPECT_FALSE(page_of(3, 3, 0).has_more);
    EXPECT_FALSE(page_of(10, 5, 5).has_more);
    EXPECT_TRUE(page_of(11, 5, 5).has_more);
    // Adding these two values would wrap around in 64 bits; the page must still come out empty.
    EXPECT_EQ(page_of(5, UINT64_MAX, UINT64_MAX).lines.size(), 0u);
}

TEST(PageCollector, JsonForm) {
    PageCollector collector(0, 5);
    collector.add({.path = "a.ts", .line = 2, .text = "x"});
    // Fixes the key order and the spelling hasMore, which differs from the C++ field name.
    EXPECT_EQ(record::to_json_text(collector.take()),
              R"({"matches":[{"path":"a.ts","line":2,"text":"x"}],"hasMore":false})");
}

}  // namespace
}  // namespace kestrova::search
