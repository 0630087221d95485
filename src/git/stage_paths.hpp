#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "git/error.hpp"
#include "util/awaitable.hpp"

// Path-by-path changes of the index and the working tree. The caller holds
// the repository's write lock and has checked the paths; each list goes to git
// in one run, after "--", as literal paths.
namespace kestrova::git {

Task<std::expected<void, GitError>> stage_all(std::filesystem::path dir);
Task<std::expected<void, GitError>> stage_paths(std::filesystem::path dir, std::vector<std::string> paths);
Task<std::expected<void, GitError>> unstage_paths(std::filesystem::path dir, std::vector<std::string> paths);

// The untracked paths of a `status --porcelain=v2 -uall -z` text, byte for byte.
std::unordered_set<std::string> untracked_paths(std::string_view porcelain_z);

struct DiscardFailure {
    bool status_read = false;  // the status read failed, nothing was changed
    GitError error;
};

// Tracked paths are restored from the index, untracked files deleted.
Task<std::expected<void, DiscardFailure>> discard_paths(std::filesystem::path dir, std::vector<std::string> paths);

}  // namespace kestrova::git
