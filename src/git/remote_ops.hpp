#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "git/write_lock.hpp"
#include "util/awaitable.hpp"

// Fetch, pull, push and the test of a remote address. A git failure is not an
// error here: it is a result with its class, message and git's text, which the
// routes answer with status 200.
namespace kestrova::git {

struct FetchResponse {
    bool success = false;
    std::optional<std::string> error_type, message, raw_error;
};

struct PullResponse {
    bool success = false;
    std::vector<std::string> conflicts;
    std::optional<std::string> error_type, message, raw_error;
    std::optional<bool> stashed, stash_conflict;  // only when an automatic stash was asked for
};

struct PushResponse {
    bool success = false;
    std::optional<std::vector<std::string>> conflicts;  // the pull before the push stopped on them
    std::optional<std::string> message, error_type, raw_error;
};

struct ValidateGitRemoteResponse {
    bool valid = false;
    std::optional<std::string> error_type, message, raw_error;
};

// Takes the repository's write lock; an empty guard means the request went away.
using AcquireLock = std::function<Task<WriteLocks::Guard>()>;

struct PullOptions {
    bool rebase = false;
    bool auto_stash = false;
};

struct PushOptions {
    std::optional<std::string> remote;  // used with set_upstream
    std::optional<std::string> branch;  // absent: the current branch
    bool set_upstream = false;
    bool force = false;
};

// The stash message of a pull's automatic stash.
inline constexpr std::string_view auto_pull_stash_message = "kestrova-auto-pull";

Task<FetchResponse> fetch_all(std::filesystem::path dir, std::chrono::milliseconds limit);
Task<PullResponse> pull(std::filesystem::path dir, PullOptions options, AcquireLock lock,
                        std::chrono::milliseconds limit);
Task<PushResponse> push(std::filesystem::path dir, PushOptions options, AcquireLock lock,
                        std::chrono::milliseconds limit);
// Lists the address's references; an SSH address that only fails to
// authenticate (or fails unclassified) still counts as valid.
Task<ValidateGitRemoteResponse> validate_remote_url(std::filesystem::path dir, std::string url,
                                                    std::chrono::milliseconds limit);

}  // namespace kestrova::git
