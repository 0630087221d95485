/*
 * Runs real child processes to check that spawning an agent wires its three standard streams to
 * separate pipes, passes on arguments, environment and working folder, and makes the child the
 * leader of its own process group. Start failures are compared as exact texts.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "fixture.hpp"
#include "terminal/agent_process.hpp"

namespace kestrova::test {
namespace {

// Returns only once the write ends of the pipe are closed; a read error ends the text just as end
// of file does.
std::string read_all(platform::Fd& fd) {
    std::string out;
    char buffer[256];
    while (true) {
        auto n = ::read(fd.get(), buffer, sizeof buffer);
        if (n <= 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

TEST(AgentProcess, RunsWithThreePipesItsOwnGroupAndTheGivenEnvironment) {
    TempDir dir;
    auto agent = write_script(dir.path(), "fake-agent",
                              "#!/bin/sh\nread line\necho \"got $line $AGENT_MODE $1 $(pwd)\"\necho oops >&2\n"
                              "cut -d' ' -f5 /proc/$$/stat >&2\n");
    auto child = terminal::spawn_agent_process(agent.string(), {"--acp"}, {{"AGENT_MODE", "test"}},
                                               dir.path().string());
    ASSERT_TRUE(child) << child.error().message();
    auto in = std::move(child->stdin_pipe());
    ASSERT_EQ(::write(in.get(), "hello\n", 6), 6);
    in.reset();
    // Draining stdout before stderr cannot block here, because the script puts only a few bytes on
    // stderr, far less than a pipe holds.
    EXPECT_EQ(read_all(child->stdout_pipe()), "got hello test --acp " + dir.path().string() + "\n");
    std::string err = read_all(child->stderr_pipe());
    // After the five bytes of "oops\n" comes field 5 of the script's own stat line, its process
    // group id.
    EXPECT_EQ(err.substr(0, 5), "oops\n");
    EXPECT_EQ(std::stoi(err.substr(5)), child->pid()) << "the agent leads its own process group";
    EXPECT_EQ(child->wait_for(patience)->code(), 0);
}

TEST(AgentProcess, StartFailuresAreTexts) {
    auto missing = terminal::spawn_agent_process("kestrova-no-such-agent", {}, {}, "/");
    EXPECT_EQ(missing.error().message(), "Could not find 'kestrova-no-such-agent' in PATH");
    auto bad_cwd = terminal::spawn_agent_process("/bin/sh", {}, {}, "/no/such/folder");
    EXPECT_EQ(bad_cwd.error().message(), "Failed to spawn agent process: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kestrova::test
