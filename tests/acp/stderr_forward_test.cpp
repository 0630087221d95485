/*
 * Checks the filter that removes an agent's failure blocks about the flush request from its
 * stderr, first line by line in memory and then through a real pipe. A block opens at the marker
 * line and ends when its braces balance, so lines are held back until it is known whether the
 * block mentions the flush method. Unrelated lines and blocks must come out unchanged and in
 * order.
 */
#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "acp/stderr_forward.hpp"

namespace kestrova::acp {
namespace {

std::vector<std::string> filter(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    AgentStderrFilter f([&](std::string_view l) { out.emplace_back(l); });
    for (const auto& l : lines) f.line(l);
    f.finish();
    return out;
}

using Lines = std::vector<std::string>;

TEST(AgentStderrFilter, DropsFailureBlocksAboutTheFlushRequestOnly) {
    const Lines flush_block = {"Error handling request {", "  \"method\": \"_kestrova/flush\",", "}"};
    const Lines other_block = {"Error handling request {  ", "  \"method\": \"x\"", "}"};
    struct Case {
        Lines in;
        Lines out;
    };
    // In the case that opens with two braces, the first "}" lowers the depth from 2 to 1, so the
    // flush line after it still belongs to the block and only the second "}" ends it.
    const Case cases[] = {
        {flush_block, {}},
        {other_block, other_block},
        {{"handling request {\"m\":\"_kestrova/flush\"}"}, {"handling request {\"m\":\"_kestrova/flush\"}"}},
        {{"_kestrova/flush mentioned", "plain"}, {"_kestrova/flush mentioned", "plain"}},
        {{"Error handling request {{", "}", "_kestrova/flush", "}", "after"}, {"after"}},
        {{"} Error handling request {", "_kestrova/flush", "}", "after"}, {"after"}},
        {{"ends with { but no marker {"}, {"ends with { but no marker {"}},
        {{"Error handling request {", "x"}, {"Error handling request {", "x"}},
        {{"Error handling request {", "_kestrova/flush"}, {}},
        {{""}, {""}},
    };
    for (const auto& c : cases) EXPECT_EQ(filter(c.in), c.out) << c.in[0];
}

TEST(AgentStderrFilter, AnUnbalancedBlockIsNotHeldForever) {
    Lines in = {"Error handling request {"};
    // Five lines more than may be held, with no closing brace, force the filter to give the block
    // up; none may be lost.
    for (std::size_t i = 0; i < AgentStderrFilter::max_held_lines + 5; ++i) in.push_back("line " + std::to_string(i));
    auto out = filter(in);
    EXPECT_EQ(out.size(), in.size());
}

TEST(ForwardAgentStderr, ReadsLinesUntilThePipeEnds) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    Lines got;
    std::thread reader(
        [&] { forward_agent_stderr(platform::Fd(fds[0]), [&](std::string_view l) { got.emplace_back(l); }); });
    std::string text = "first\r\nError handling request {\n_kestrova/flush\n}\nlast without newline";
    ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fds[1]);
    // The write end must be closed before this join, since the reader returns only at end of file
    // and the join would otherwise block for good.
    reader.join();
    EXPECT_EQ(got, (Lines{"first", "last without newline"}));
}

}  // namespace
}  // namespace kestrova::acp
