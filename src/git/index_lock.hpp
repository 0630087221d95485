#pragma once

#include <chrono>
#include <filesystem>

namespace kestrova::git {

// Removes the leftover index.lock of a crashed git, and only such a one.
// Linux, unlike the platform the behaviour was first written for, lets a file
// be deleted while a running git holds it open, which would corrupt that git's
// work; so the lock counts as stale only when no process has it open and it
// is older than `min_age`. Logs what it did; never fails. Blocking.
void remove_stale_index_lock(const std::filesystem::path& repo_dir, const std::filesystem::path& lock_path,
                             std::chrono::milliseconds min_age);

// Whether any process that this user may inspect has `path` open.
bool is_open_by_any_process(const std::filesystem::path& path);

}  // namespace kestrova::git
