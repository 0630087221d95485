#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "fixture.hpp"
#include "terminal/agent_process.hpp"
#include "terminal/command_path.hpp"

namespace kestrova::test {
namespace {

std::string read_all(platform::Fd& fd) {
    std::string out;
    char buffer[256];
    while (true) {
        auto n = ::read(fd.get(), buffer, sizeof buffer);
        if (n <= 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

// Sets an environment variable for the test's life.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(AgentProcess, RunsWithThreePipesItsOwnGroupAndTheGivenEnvironment) {
    TempDir dir;
    auto agent = write_script(dir.path(), "fake-agent",
                              "#!/bin/sh\nread line\necho \"got $line $AGENT_MODE $1 $(pwd)\"\necho oops >&2\n"
                              "ps -o pgid= -p $$ >&2\n");
    auto child = terminal::spawn_agent_process(agent.string(), {"--acp"}, {{"AGENT_MODE", "test"}}, dir.path().string());
    ASSERT_TRUE(child) << child.error();
    auto in = std::move(child->stdin_pipe());
    ASSERT_EQ(::write(in.get(), "hello\n", 6), 6);
    in.reset();
    EXPECT_EQ(read_all(child->stdout_pipe()), "got hello test --acp " + dir.path().string() + "\n");
    std::string err = read_all(child->stderr_pipe());
    EXPECT_EQ(err.substr(0, 5), "oops\n");
    EXPECT_EQ(std::stoi(err.substr(5)), child->pid()) << "the agent leads its own process group";
    EXPECT_EQ(child->wait_for(patience)->code(), 0);
}

TEST(AgentProcess, StartFailuresAreTexts) {
    auto missing = terminal::spawn_agent_process("kestrova-no-such-agent", {}, {}, "/");
    EXPECT_EQ(missing.error(), "Could not find 'kestrova-no-such-agent' in PATH");
    auto bad_cwd = terminal::spawn_agent_process("/bin/sh", {}, {}, "/no/such/folder");
    EXPECT_EQ(bad_cwd.error(), "Failed to spawn agent process: No such file or directory (os error 2)");
}

TEST(CliInstall, TheClaudeFolderJoinsTheServersPathOnce) {
    TempDir home;
    ScopedEnv home_env("HOME", home.path().string());
    ScopedEnv path_env("PATH", "/usr/bin:/bin");
    terminal::clear_command_path_cache();
    auto bin = home.path() / ".local" / "bin";

    std::filesystem::create_directories(bin);
    terminal::cli_install::add_claude_bin_to_path();
    EXPECT_STREQ(std::getenv("PATH"), "/usr/bin:/bin") << "no claude there yet";

    write_script(bin, "claude", "#!/bin/sh\necho claude\n");
    terminal::cli_install::add_claude_bin_to_path();
    terminal::cli_install::add_claude_bin_to_path();
    EXPECT_EQ(std::string(std::getenv("PATH")), "/usr/bin:/bin:" + bin.string());
    EXPECT_EQ(terminal::resolve_command_path("claude"), (bin / "claude").string());
    terminal::clear_command_path_cache();
}

}  // namespace
}  // namespace kestrova::test
