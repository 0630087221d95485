#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/awaitable.hpp"

// Trying an agent command once before it is saved: start it, exchange the
// protocol's `initialize` with it, end it.
namespace kestrova::acp_manager {

struct AgentTestRequest {
    std::string command;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
};

struct AgentTestOptions {
    // The whole attempt, from the start of the program to its answer.
    std::chrono::milliseconds limit{10000};
    // The agent's working folder; the system's temporary folder when unset.
    std::optional<std::filesystem::path> cwd;
};

// What the test answers: success with the agent's {"name","title","version"}
// (null when it gave none), or a failure text.
struct AgentTestResult {
    bool success = false;
    nlohmann::ordered_json agent_info;  // null unless success and the agent described itself
    std::optional<std::string> error;
};

// Starts the command with piped streams in its own process group and runs the
// protocol client on a thread of its own (the client answers permission
// questions by approving and serves file reads and writes in the working
// folder; terminal requests are refused). The agent's process group is ended
// in every outcome once it was started, and the thread is joined before the
// answer. Failures: the start's own texts ("Could not find '<command>' in
// PATH", "Failed to spawn agent process: ..."), "No stdin", "No stdout",
// "Test thread died", "Initialize failed: <protocol error>", and "Agent test
// timed out after <n> seconds".
Task<AgentTestResult> run_agent_test(AgentTestRequest request, AgentTestOptions options);
// An overload, not a defaulted argument: g++ 12 destroys a default aggregate
// built inside the caller's co_await twice.
Task<AgentTestResult> run_agent_test(AgentTestRequest request);

// {"success":...,"agentInfo":...,"error":...}
std::string agent_test_json(const AgentTestResult& result);

}  // namespace kestrova::acp_manager
