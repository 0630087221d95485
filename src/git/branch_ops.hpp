#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "util/awaitable.hpp"
#include "util/status_error.hpp"

// Deleting, renaming and tracking branches. The caller holds the write lock
// and has refused values that git would read as options.
namespace kestrova::git {

using BranchError = util::StatusError;

// Deletes a local branch other than the checked-out one ("-D" when forced);
// answers the commit it pointed to, or "" when that lookup failed.
Task<std::expected<std::string, BranchError>> delete_branch(std::filesystem::path dir, std::string branch, bool force);

// Renames a branch after checking the new name; `unset_upstream` then drops
// its upstream, ignoring a failure (a branch may have none).
Task<std::expected<void, BranchError>> rename_branch(std::filesystem::path dir, std::string old_name,
                                                     std::string new_name, bool unset_upstream);

// Sets `branch`'s upstream; when git says the upstream does not exist, pushes
// the branch with "--set-upstream" to `remote` (else the remote part of
// `upstream`) under `push_limit`.
Task<std::expected<void, BranchError>> set_upstream(std::filesystem::path dir, std::string branch, std::string upstream,
                                                    std::optional<std::string> remote,
                                                    std::chrono::milliseconds push_limit);

Task<std::expected<void, BranchError>> delete_remote_branch(std::filesystem::path dir, std::string remote,
                                                            std::string branch, std::chrono::milliseconds push_limit);

}  // namespace kestrova::git
