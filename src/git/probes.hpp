#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "git/status_record.hpp"

// What git's state files in the git directory say about an operation in
// progress. None fails: an unreadable file reads as "no".
namespace kestrova::git {

bool is_merging(const std::filesystem::path& git_dir);
bool is_rebasing(const std::filesystem::path& git_dir);
bool is_cherry_picking(const std::filesystem::path& git_dir);
bool is_reverting(const std::filesystem::path& git_dir);

// Present whenever a rebase folder exists; a counter that does not read is 0.
std::optional<status::RebaseProgress> rebase_progress(const std::filesystem::path& git_dir);

// The branch being rebased, without "refs/heads/".
std::optional<std::string> rebase_head_name(const std::filesystem::path& git_dir);

// The branch being merged: from the merge message, else git's name for
// MERGE_HEAD. Blocking (may run git).
std::optional<std::string> merge_source_name(const std::filesystem::path& git_dir,
                                             const std::filesystem::path& repo_dir);

// A tag exactly at HEAD, else HEAD's short hash. Blocking (runs git).
std::optional<std::string> detached_head_label(const std::filesystem::path& repo_dir);

}  // namespace kestrova::git
