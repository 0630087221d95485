#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/awaitable.hpp"

// The runner's one contact with the shared process layer: start a git child
// in its own session with stdin from /dev/null, collect both streams whole,
// reap it.
namespace kestrova::git {

struct ChildResult {
    int code = 0;  // exit code; -1 when a signal ended the child
    std::string out;
    std::string err;
};

struct ChildFailure {
    enum class Kind { not_found, timed_out, other };
    Kind kind = Kind::other;
    std::string message;  // the operating system's text for Other
};

// Variables set on top of the server's own environment, in order.
using ChildEnv = std::vector<std::pair<std::string, std::string>>;

// Waits on the calling task. When the deadline passes the child's process
// group is ended and reaped before timed_out is answered.
Task<std::expected<ChildResult, ChildFailure>> run_child(const std::filesystem::path& dir,
                                                         const std::vector<std::string>& argv, const ChildEnv& env,
                                                         std::optional<std::chrono::steady_clock::time_point> deadline);

std::expected<ChildResult, ChildFailure> run_child_blocking(const std::filesystem::path& dir,
                                                            const std::vector<std::string>& argv, const ChildEnv& env);

}  // namespace kestrova::git
