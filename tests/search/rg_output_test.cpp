/*
 * Tests how rg's JSON output is read from a pipe: split into lines, gathered into one page, or
 * streamed into a channel up to a cap. A thread writes prepared records into a real pipe, so the
 * readers meet partial reads, full pipes and early closes as they would with a live process. Two
 * record builders differ in key order, which decides whether a record looks the way rg writes it.
 * Tests that stop reading early close the read end so that the writing thread can finish.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "search/rg_json.hpp"
#include "search/rg_output.hpp"

namespace kestrova::search {
namespace {

// The JSON library writes object keys in sorted order, so "data" comes before "type" and the
// record is valid but not in rg's layout. The text ends in a carriage return and line feed, to
// show which of the two a reader strips.
std::string match_line(int n) {
    nlohmann::json record = {{"type", "match"},
                             {"data",
                              {{"path", {{"text", "f" + std::to_string(n) + ".txt"}}},
                               {"lines", {{"text", "line\r\n"}}},
                               {"line_number", n}}}};
    return record.dump() + "\n";
}

// A match record as rg lays it out.
std::string rg_layout_line(int n, const std::string& text = "line") {
    // The text is pasted in without escaping, so it must hold no quotes, backslashes or control
    // characters. The r in the path tells these records from the f of match_line.
    return R"({"type":"match","data":{"path":{"text":"r)" + std::to_string(n) + R"(.txt"},"lines":{"text":")" + text +
           R"(\n"},"line_number":)" + std::to_string(n) +
           R"(,"absolute_offset":0,"submatches":[{"match":{"text":"line"},"start":0,"end":4}]}})" + "\n";
}

// A pipe whose write end is fed by a thread; closes its ends on destruction.
class FedPipe {
public:
    // Writing needs its own thread because a pipe holds a limited amount: a larger text would
    // block the constructor before the test could start to read.
    explicit FedPipe(std::string text) {
        ::signal(SIGPIPE, SIG_IGN);  // a reader that stops early is the point of some tests
        if (::pipe(fds_) != 0) throw std::runtime_error("pipe");
        writer_ = std::thread([this, text = std::move(text)] {
            std::size_t at = 0;
            while (at < text.size()) {
                // A write may take only part of the text, so the loop goes on from the bytes
                // accepted. With SIGPIPE ignored, a closed read end gives an error here instead of
                // ending the test process.
                ssize_t n = ::write(fds_[1], text.data() + at, text.size() - at);
                if (n <= 0) break;  // the reader went away
                at += static_cast<std::size_t>(n);
            }
            ::close(fds_[1]);
        });
    }
    // The read end is closed before the join. A writer blocked on a full pipe then gets an error
    // and ends; joining first would wait for it forever.
    ~FedPipe() {
        if (fds_[0] >= 0) ::close(fds_[0]);
        writer_.join();
    }
    int read_end() const { return fds_[0]; }
    void close_read_end() {
        ::close(fds_[0]);
        // Marks the end as closed, so the destructor does not close a descriptor number that may
        // have been reused since.
        fds_[0] = -1;
    }

private:
    int fds_[2] = {-1, -1};
    std::thread writer_;
};

TEST(LineReader, SplitsAtLineFeedsAcrossBufferBoundaries) {
    std::string long_line(20000, 'x');
    // Holds five lines: one ending in CR LF, an empty one, a plain one, one of 20000 characters,
    // and a last one without a line feed, which must still be delivered.
    FedPipe pipe("a\r\n\nb\n" + long_line + "\nlast");
    LineReader reader(pipe.read_end());
    std::vector<std::string> lines;
    while (auto line = reader.next()) lines.emplace_back(*line);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "a");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "b");
    EXPECT_EQ(lines[3], long_line);
    EXPECT_EQ(lines[4], "last");
}

TEST(PagedOutput, StopsOnceThePageIsFullAndDrainsErrors) {
    std::string out = R"({"type":"begin","data":{"path":{"text":"f"}}})"
                      "\n";
    for (int i = 1; i <= 5000; ++i) out += match_line(i);
    FedPipe stdout_pipe(out);
    FedPipe stderr_pipe("warning: something\n");
    PageCollector collector(10, 5);
    auto result = read_paged_output(stdout_pipe.read_end(), stderr_pipe.read_end(), collector,
                                    {.line_end = LineEnd::strip_line_break});
    EXPECT_TRUE(result.page_full);
    auto page = collector.take();
    ASSERT_EQ(page.matches.size(), 5u);
    EXPECT_EQ(page.matches[0].line, 11u);
    EXPECT_EQ(page.matches[0].text, "line");
    EXPECT_TRUE(page.has_more);
    stdout_pipe.close_read_end();  // lets the writer thread end, as rg would on SIGPIPE
}

TEST(PagedOutput, CountsRecordsBeforeAndAfterThePageAsTheFullReadDoes) {
    // Records in rg's layout are only counted outside the page; the others,
    // broken ones among them, are read whole wherever they are. Two records
    // are longer than one read of the output.
    std::string out;
    // Gives 34 readable matches: one for each i, plus one with a bytes path at 7, 14, 21 and 28.
    // The six records with line number -1 are refused and must not shift the count.
    for (int i = 1; i <= 30; ++i) {
        out += i % 3 == 0 ? match_line(i) : rg_layout_line(i, i % 10 == 1 ? std::string(150'000, 'w') : "line");
        if (i % 4 == 0)
            out += R"({"type":"end","data":{"path":{"text":"f"}}})"
                   "\n";
        if (i % 5 == 0)
            out += R"({"type":"match","data":{"line_number":-1}})"
                   "\n";
        if (i % 7 == 0)
            out += R"({"type":"match","data":{"path":{"bytes":"Zg=="},"lines":{"text":"x"},"line_number":)" +
                   std::to_string(100 + i) + "}}\n";
    }
    // The expected list comes from parsing each line in full, so any miscount of skipped records
    // shows up as a shifted page.
    std::vector<std::uint32_t> every_match;
    for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        auto match = parse_rg_json_line(std::string_view(out).substr(start, end - start), {.accept_bytes = true});
        if (match) every_match.push_back(match->line);
    }
    struct Case {
        std::uint64_t offset;
        std::uint64_t limit;
    };
    for (const auto& c : {Case{0, 4}, Case{3, 4}, Case{8, 5}, Case{20, 20}, Case{33, 1}, Case{40, 3}}) {
        FedPipe stdout_pipe(out);
        PageCollector collector(c.offset, c.limit);
        read_paged_output(stdout_pipe.read_end(), -1, collector, {.accept_bytes = true});
        stdout_pipe.close_read_end();
        auto page = collector.take();
        std::vector<std::uint32_t> lines;
        for (const auto& match : page.matches) lines.push_back(match.line);
        // Both ends are clamped to the 34 matches: offset 33 with limit 1 expects just the last,
        // and offset 40 expects an empty page with nothing more.
        const auto first = std::min<std::size_t>(c.offset, every_match.size());
        const auto last = std::min<std::size_t>(first + c.limit, every_match.size());
        EXPECT_EQ(lines, std::vector<std::uint32_t>(every_match.begin() + first, every_match.begin() + last))
            << "offset " << c.offset;
        EXPECT_EQ(page.has_more, last < every_match.size()) << "offset " << c.offset;
    }
}

TEST(PagedOutput, ReadsToTheEndWhenThePageIsNotFull) {
    FedPipe stdout_pipe(match_line(1) + match_line(2));
    FedPipe stderr_pipe("rg: regex parse error\n");
    PageCollector collector(0, 200);
    auto result = read_paged_output(stdout_pipe.read_end(), stderr_pipe.read_end(), collector, {});
    EXPECT_FALSE(result.page_full);
    EXPECT_EQ(result.error_output, "rg: regex parse error\n");
    EXPECT_EQ(collector.take().matches.size(), 2u);
}

TEST(StreamedOutput, SendsAtMostAHundredMatches) {
    std::string out;
    for (int i = 1; i <= 250; ++i) out += match_line(i);
    FedPipe pipe(out);
    auto [tx, rx] = util::Channel<SearchMatch>::create(64);
    std::size_t sent = 0;
    // The lambda owns the sending half, which is destroyed when the thread ends; that lets the
    // receiving loop below finish.
    std::thread reader([&, tx = std::move(tx)] { sent = stream_rg_matches(pipe.read_end(), tx, {}); });

    boost::asio::io_context io;
    std::vector<SearchMatch> received;
    boost::asio::co_spawn(
        io,
        [&]() -> Task<void> {
            while (auto match = co_await rx.recv()) received.push_back(std::move(*match));
        },
        boost::asio::detached);
    // Receiving has to run before the join: the channel holds 64 matches, fewer than the 100 to be
    // sent, so the sender depends on someone taking them out. The count it writes is read only
    // after the join.
    io.run();
    reader.join();
    pipe.close_read_end();
    EXPECT_EQ(sent, 100u);
    ASSERT_EQ(received.size(), 100u);
    EXPECT_EQ(received[99].line, 100u);
    EXPECT_EQ(received[0].text, "line\r");
}

TEST(StreamedOutput, StopsWhenTheReceiverIsGone) {
    std::string out;
    for (int i = 1; i <= 50; ++i) out += match_line(i);
    FedPipe pipe(out);
    auto [tx, rx] = util::Channel<SearchMatch>::create(4);
    { auto gone = std::move(rx); }
    // The receiver was destroyed in the inner scope above, so nothing counts as sent although 50
    // matches are waiting.
    EXPECT_EQ(stream_rg_matches(pipe.read_end(), tx, {}), 0u);
    pipe.close_read_end();
}

}  // namespace
}  // namespace kestrova::search
