/*
 * Pins down how a failed agent start is explained to the user. The error text is first sorted into
 * a kind, and the kind then selects the message, which for a missing login includes a command
 * derived from the agent entry. The kinds are plain strings shared by both steps, so a renamed
 * kind has to change in both.
 */
#include <gtest/gtest.h>

#include "acp_manager/spawn_failure.hpp"

namespace kestrova::acp_manager {
namespace {

settings::AgentEntry agent(std::string command, std::vector<std::string> args = {}) {
    settings::AgentEntry entry;
    entry.id = "a";
    entry.command = std::move(command);
    entry.args = std::move(args);
    return entry;
}

TEST(SpawnFailure, Classification) {
    struct Case {
        const char* text;
        const char* kind;
    };
    // Letter case does not matter, and the word auth alone does not decide: auth step failed
    // counts as a login problem, auth token expired does not. A spawn error stays one even when it
    // mentions initialization.
    for (const auto& c : std::vector<Case>{
             {"ACP new_session failed: Authentication Required", "auth_required"},
             {"you are NOT LOGGED IN", "auth_required"},
             {"Login required", "auth_required"},
             {"HTTP 401 Unauthorized", "auth_required"},
             {"auth step failed", "auth_required"},
             {"OAuth is required", "auth_required"},
             {"auth token expired", "init_failed"},
             {"Failed to spawn agent process: No such file or directory (during initialization)", "spawn_failed"},
             {"Could not find 'no-such-agent' in PATH", "spawn_failed"},
             {"ACP initialization failed: agent exited", "init_failed"},
             {"", "init_failed"},
         })
        EXPECT_EQ(classify_spawn_error(c.text), c.kind) << c.text;
}

TEST(SpawnFailure, LoginHints) {
    struct Case {
        settings::AgentEntry agent;
        const char* hint;
    };
    // Known agents are recognised by command or by argument, as with npx. Others use the part
    // after the last slash; a backslash does not split the path.
    for (const auto& c : std::vector<Case>{
             {agent("npx", {"-y", "@zed-industries/claude-code-acp"}), "claude login"},
             {agent("/usr/local/bin/Auggie", {"--acp"}), "auggie login"},
             {agent("gemini", {"--experimental-acp"}), "gemini auth login"},
             {agent("/opt/tools/my-agent"), "my-agent login"},
             {agent("C:\\tools\\agent.exe"), "C:\\tools\\agent.exe login"},
             {agent("/opt/tools/"), " login"},
         })
        EXPECT_EQ(login_hint(c.agent), c.hint) << c.agent.command;
}

TEST(SpawnFailure, Messages) {
    auto a = agent("/opt/x/tool");
    EXPECT_EQ(spawn_failure_message("auth_required", a, "x"),
              "Authentication required \u2014 run `tool login` in your terminal");
    EXPECT_EQ(spawn_failure_message("spawn_failed", a, "x"),
              "Could not start the agent \u2014 check that the command is installed");
    // Only this kind repeats the error text; the other two leave out the x they are given.
    EXPECT_EQ(spawn_failure_message("init_failed", a, "ACP Initialization failed: Boom"),
              "Agent initialization failed \u2014 ACP Initialization failed: Boom");
}

}  // namespace
}  // namespace kestrova::acp_manager
