/*
 * Drives the asynchronous pipe ends against real child processes, with each coroutine run to its
 * end by a blocking helper. One test sends text through `cat` and collects the lines that come
 * back; the other writes to a child that has already exited. The raw pipe ends are moved out of
 * the process object into the wrappers, while the process object stays behind to be waited for.
 */
#include "platform/async_pipe.hpp"

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "platform/signals.hpp"
#include "support/io_threads.hpp"

namespace kestrova::platform {
namespace {

// Through `cat`: what is written comes back as lines; an over-long line is
// refused and skipped, the last line may lack its newline.
TEST(AsyncPipe, WritesAndReadsLines) {
    auto process = spawn({.program = "/bin/cat", .std_in = Stdio::pipe(), .std_out = Stdio::pipe()});
    ASSERT_TRUE(process);
    std::string long_line(5000, 'x');
    auto lines = test::run_task([&]() -> Task<std::vector<std::string>> {
        auto executor = co_await asio::this_coro::executor;
        AsyncPipe in(executor, std::move(process->stdin_pipe()));
        AsyncPipe out(executor, std::move(process->stdout_pipe()));
        // All 5025 bytes are written before the first read. That works because they fit into a
        // Linux pipe's default buffer; a much longer text could block both sides.
        auto written = co_await in.write_all("first\nsecond\r\n" + long_line + "\nthird\nlast");
        EXPECT_TRUE(written);
        // `cat` exits once its input ends; without this close the loop below would wait forever
        // for the end of output.
        in.close();
        std::vector<std::string> got;
        for (;;) {
            // Three outcomes: an error for an over-long line, after which reading goes on with the
            // next one, an empty optional at the end of output, or a line without its "\n" or
            // "\r\n".
            auto line = co_await out.read_line(100);
            if (!line) {
                got.push_back("<" + line.error().message() + ">");
                continue;
            }
            if (!*line) co_return got;
            got.push_back(**line);
        }
    });
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", "<line too long>", "third", "last"}));
    EXPECT_EQ(process->wait_for(std::chrono::seconds(60)), ExitStatus::exited(0));
}

TEST(AsyncPipe, WritingToAClosedReaderIsAnError) {
    ignore_broken_pipe_signal();  // as the server does at start-up
    auto process = spawn({.program = "/bin/true", .std_in = Stdio::pipe()});
    ASSERT_TRUE(process);
    // Once the child is gone no reader is left, so the write must fail instead of filling the
    // pipe's buffer.
    ASSERT_TRUE(process->wait_for(std::chrono::seconds(60)));
    auto result = test::run_task([&]() -> Task<std::expected<void, ProcessError>> {
        AsyncPipe in(co_await asio::this_coro::executor, std::move(process->stdin_pipe()));
        co_return co_await in.write_all(std::string(100000, 'x'));
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Broken pipe (os error 32)");
}

}  // namespace
}  // namespace kestrova::platform
