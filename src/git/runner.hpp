#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "git/error.hpp"
#include "util/awaitable.hpp"

// The one way to run the installed `git`. Every run gets an argument vector
// that quotes no path and runs none of the commands a repository's own config
// names for reads (repository_commands.hpp), standard input from /dev/null,
// its own session, and an environment in which git neither prompts, opens an
// editor, nor reads a request's path as a pattern.
namespace kestrova::git {

using Args = std::vector<std::string>;

struct RunOptions {
    // Set after the runner's own variables, so a caller's value wins.
    std::map<std::string, std::string> env;
    // Counted from the start of the call; when it passes, the child's process
    // group is ended and reaped, and the answer is Timeout.
    std::optional<std::chrono::milliseconds> timeout;
    // Only runs that change the repository may remove a leftover index.lock,
    // and only one that is provably stale (see index_lock.hpp).
    bool changes_repository = false;
    // Waits between attempts while git reports a busy index.lock: base, 2×base, ...
    std::chrono::milliseconds retry_base_delay{150};
    std::chrono::milliseconds stale_lock_age = std::chrono::minutes(5);
};

// Answers git's standard output (invalid UTF-8 replaced, untrimmed). Retries up
// to five times while git exits 128 complaining about index.lock.
Task<std::expected<std::string, GitError>> run_git(std::filesystem::path dir, Args args, RunOptions options);
// An overload, not a defaulted argument: g++ 12 destroys a default aggregate
// built inside the caller's co_await twice.
Task<std::expected<std::string, GitError>> run_git(std::filesystem::path dir, Args args);

Task<std::expected<std::string, GitError>> run_git_with_env(std::filesystem::path dir, Args args,
                                                            std::map<std::string, std::string> env);

Task<std::expected<std::string, GitError>> run_git_with_timeout(std::filesystem::path dir, Args args,
                                                                std::chrono::milliseconds timeout);

// Blocking runs for code already on the blocking pool: no retries, no lock
// removal. A failure is command_failed with git's trimmed error text, or
// other with "Failed to run git: ..." (a missing git included).
std::expected<std::string, GitError> run_git_blocking(const std::filesystem::path& dir, const Args& args);

// run_git_blocking that also logs a failure about index.lock.
std::expected<std::string, GitError> run_git_sync(const std::filesystem::path& dir, const Args& args);

// The repository's git directory (its own one in a linked worktree or a
// submodule); `dir`/.git when git cannot tell. Blocking.
std::filesystem::path git_dir(const std::filesystem::path& dir);

}  // namespace kestrova::git
