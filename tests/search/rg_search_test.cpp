/*
 * Runs the real rg on a small project tree and compares the two ways of searching: one call that
 * returns a page, and a coroutine that sends events to a callback. Each test gets a fresh
 * temporary tree from the fixture, whose helpers run either form to its end. The tests pin down
 * where the forms differ on purpose: line ends, names that are not UTF-8, bad patterns and the cap
 * of 100 matches. They need rg installed, and the process count relies on Linux's /proc.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "search/paged_search.hpp"
#include "search/search_dir.hpp"
#include "search/streamed_search.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::search {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::StartsWith;

std::string repeated_lines(const std::string& text, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += text + " " + std::to_string(i) + "\n";
    return out;
}

class RgSearch : public ::testing::Test {
protected:
    // "needle" is in seven files, of which the one in node_modules and the minified one must never
    // be found, leaving five. The three repeated files have 25, 250 and 100 lines: for paging, for
    // going over the stream's cap, and for meeting it exactly. Changing a count or adding the word
    // elsewhere breaks the numbers expected below.
    void SetUp() override {
        test::write_file(root_ / "src/lib/a.ts", "let needle = 1;\n-foo is here\n");
        test::write_file(root_ / "src/b.tsx", "needle in tsx\n");
        test::write_file(root_ / "src/c.js", "needle in js\n");
        test::write_file(root_ / "crlf.txt", "windows needle\r\nsecond\r\n");
        test::write_file(root_ / "odd:name.txt", "needle with colon\n");
        test::write_file(root_ / "node_modules/pkg/index.js", "needle hidden\n");
        test::write_file(root_ / "app.min.js", "needle minified\n");
        test::write_file(root_ / "many/one.txt", repeated_lines("many", 25));
        test::write_file(root_ / "lots/big.txt", repeated_lines("lots", 250));
        test::write_file(root_ / "hundred/h.txt", repeated_lines("hundred", 100));
    }

    std::expected<SearchPage, SearchError> paged(SearchOptions options, std::optional<std::string> path = std::nullopt,
                                                 std::uint64_t offset = 0, std::uint64_t limit = 200) {
        return run_rg_search(RgProgram::system(), root_, {std::move(options), std::move(path), offset, limit});
    }

    // Runs a stream to its end on a private io_context. The callback answers true, which asks for
    // more events, and run() returns when no work is left, so the list is complete on return.
    std::vector<SearchEvent> streamed(const RgProgram& rg, SearchOptions options,
                                      std::optional<std::string> path = std::nullopt) {
        auto dir = resolve_search_dir(root_, path);
        EXPECT_TRUE(dir);
        std::vector<SearchEvent> events;
        boost::asio::io_context io;
        boost::asio::co_spawn(io,
                              stream_search(rg, *dir, std::move(options), std::move(path),
                                            [&](const SearchEvent& event) -> Task<bool> {
                                                events.push_back(event);
                                                co_return true;
                                            }),
                              boost::asio::detached);
        io.run();
        return events;
    }

    // Sorted because rg searches files in parallel and reports them in no fixed order.
    std::vector<std::string> paths(const SearchPage& page) {
        std::vector<std::string> out;
        for (const auto& m : page.matches) out.push_back(m.path);
        std::sort(out.begin(), out.end());
        return out;
    }

    // Must stay declared before root_, which is initialised from it.
    test::TempDir dir_;
    fs::path root_ = dir_.path();
};

TEST_F(RgSearch, FindsTextOutsideTheFixedExclusions) {
    // The upper-case query finds lower-case text, as case is ignored unless case_sensitive is set.
    auto page = paged({.q = "NEEDLE"});
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_THAT(paths(*page), ElementsAre("crlf.txt", "odd:name.txt", "src/b.tsx", "src/c.js", "src/lib/a.ts"));
    EXPECT_FALSE(page->has_more);
}

TEST_F(RgSearch, APatternThatLooksLikeAnOptionIsText) {
    auto page = paged({.q = "-foo", .case_sensitive = true});
    ASSERT_TRUE(page) << page.error().message;
    ASSERT_EQ(page->matches.size(), 1u);
    EXPECT_EQ(page->matches[0].path, "src/lib/a.ts");
    EXPECT_EQ(page->matches[0].line, 2u);
    // If this were taken as an option, rg would print its help; as text it matches nothing, and no
    // match is a success with an empty page.
    auto help = paged({.q = "--help"});
    ASSERT_TRUE(help);
    EXPECT_TRUE(help->matches.empty());
}

TEST_F(RgSearch, CrlfLinesLoseTheirLineEndOnlyInThePagedForm) {
    auto page = paged({.q = "windows"});
    ASSERT_TRUE(page);
    ASSERT_EQ(page->matches.size(), 1u);
    EXPECT_EQ(page->matches[0].text, "windows needle");
    auto events = streamed(RgProgram::system(), {.q = "windows"});
    // One match and the closing done event. The streamed text keeps the carriage return that the
    // page has dropped.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(events[0].data)["text"], "windows needle\r");
}

TEST_F(RgSearch, PagesOfOneFile) {
    auto first = paged({.q = "many"}, std::nullopt, 0, 10);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->matches.size(), 10u);
    EXPECT_TRUE(first->has_more);
    auto last = paged({.q = "many"}, std::nullopt, 20, 10);
    ASSERT_TRUE(last);
    ASSERT_EQ(last->matches.size(), 5u);
    EXPECT_EQ(last->matches[0].line, 21u);
    EXPECT_FALSE(last->has_more);
    auto beyond = paged({.q = "many"}, std::nullopt, 30, 10);
    EXPECT_TRUE(beyond->matches.empty());
    EXPECT_FALSE(beyond->has_more);
    // A limit far above the 250 matches present returns them all, so the stream's cap of 100 does
    // not apply here.
    auto clamped = paged({.q = "lots"}, std::nullopt, 0, 5000);
    EXPECT_EQ(clamped->matches.size(), 250u);
}

TEST_F(RgSearch, AFolderOfTheProjectAndFileMasks) {
    // Paths stay relative to the project and not to the searched folder; the mask leaves out
    // src/c.js.
    auto in_src = paged({.q = "needle", .file_mask = "*.{ts,tsx}"}, "src/");
    ASSERT_TRUE(in_src);
    EXPECT_THAT(paths(*in_src), ElementsAre("src/b.tsx", "src/lib/a.ts"));
    auto lib = paged({.q = "needle"}, "src/lib");
    EXPECT_THAT(paths(*lib), ElementsAre("src/lib/a.ts"));
    auto outside = paged({.q = "needle"}, "../");
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().message, "Path is outside project directory");
    // A mask with no usable part filters nothing, so the five files of the plain search come back.
    auto blank_mask = paged({.q = "needle", .file_mask = " , "});
    EXPECT_EQ(blank_mask->matches.size(), 5u);
}

// rg's complaint about the pattern reaches the caller of the paged form as an error with status
// 500. The stream shows no error event, only a done event with a count of zero.
TEST_F(RgSearch, ABadRegexFailsThePagedFormAndEndsTheStreamEmpty) {
    auto page = paged({.q = "(", .regex = true});
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().status, 500);
    EXPECT_THAT(page.error().message, StartsWith("rg error: "));
    auto events = streamed(RgProgram::system(), {.q = "(", .regex = true});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "done");
    EXPECT_EQ(events[0].data, R"({"matchCount":0,"capped":false})");
}

TEST_F(RgSearch, TheStreamDeliversAtMostAHundred) {
    auto events = streamed(RgProgram::system(), {.q = "lots"});
    // A hundred matches and the done event, out of 250 matching lines.
    ASSERT_EQ(events.size(), 101u);
    EXPECT_EQ(events[0].name, "match");
    EXPECT_EQ(nlohmann::json::parse(events[0].data)["path"], "lots/big.txt");
    EXPECT_EQ(events.back().name, "done");
    EXPECT_EQ(events.back().data, R"({"matchCount":100,"capped":true})");

    // With exactly 100 matches capped is still true: it says that the cap was reached, not that
    // more matches exist.
    auto exactly = streamed(RgProgram::system(), {.q = "hundred"}, "hundred");
    ASSERT_EQ(exactly.size(), 101u);
    EXPECT_EQ(nlohmann::json::parse(exactly[0].data)["path"], "hundred/h.txt");
    EXPECT_EQ(exactly.back().data, R"({"matchCount":100,"capped":true})");

    // An empty query would match each line; the stream answers with just the done event.
    auto empty = streamed(RgProgram::system(), {.q = ""});
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0].data, R"({"matchCount":0,"capped":false})");
}

TEST_F(RgSearch, NonUtf8NamesAreShownInThePagedFormAndSkippedInTheStream) {
    // The byte E9 on its own is not valid UTF-8, so rg reports this path in its base64 bytes form.
    // The paged form accepts that and shows U+FFFD; the stream drops the match and does not count
    // it.
    test::write_file(root_ / "latin/caf\xE9.txt", "umlaut marker\n");
    auto page = paged({.q = "umlaut"});
    ASSERT_TRUE(page);
    ASSERT_EQ(page->matches.size(), 1u);
    EXPECT_EQ(page->matches[0].path, "latin/caf\uFFFD.txt");
    auto events = streamed(RgProgram::system(), {.q = "umlaut"});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data, R"({"matchCount":0,"capped":false})");
}

// Children of this process that have not been reaped yet (zombies included).
std::size_t child_processes() {
    std::size_t count = 0;
    std::error_code ec;
    // The kernel lists children under the thread that started them, so all threads are visited.
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        std::string children = test::read_file(task.path() / "children");
        // Each process id in the file is followed by a space, so "12 34 " counts as two.
        count += static_cast<std::size_t>(std::count(children.begin(), children.end(), ' '));
    }
    return count;
}

TEST_F(RgSearch, AClientThatLeavesEndsRg) {
    // Taken before the search, so children left from elsewhere in the test process do not count
    // against it.
    auto before = child_processes();
    auto dir = resolve_search_dir(root_, std::nullopt);
    std::vector<SearchEvent> events;
    boost::asio::io_context io;
    boost::asio::co_spawn(io,
                          stream_search(RgProgram::system(), *dir, {.q = "lots"}, std::nullopt,
                                        [&](const SearchEvent& event) -> Task<bool> {
                                            events.push_back(event);
                                            // A false answer stops the stream at once: the list
                                            // keeps a single match and no done event follows.
                                            co_return false;  // the client is gone
                                        }),
                          boost::asio::detached);
    io.run();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "match");
    // The process may be ended and reaped a little after the stream returns, so the count is
    // polled before the final check.
    test::eventually([&] { return child_processes() <= before; });
    EXPECT_EQ(child_processes(), before);
}

TEST_F(RgSearch, AMissingProgramIsReportedByBothForms) {
    RgProgram missing("kestrova-no-such-rg");
    auto page = run_rg_search(missing, root_, {.options = {.q = "needle"}});
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().status, 500);
    EXPECT_EQ(page.error().message,
              "ripgrep (rg) is required on Linux. Install it from https://github.com/BurntSushi/ripgrep");
    // With no program to start, the stream sends an error event in place of done, carrying the
    // same message as the paged form.
    auto events = streamed(missing, {.q = "needle"});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "error");
    EXPECT_EQ(nlohmann::json::parse(events[0].data)["message"], rg_missing_message);
}

}  // namespace
}  // namespace kestrova::search
