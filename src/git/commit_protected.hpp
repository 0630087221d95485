#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/awaitable.hpp"

// A commit that protects the user's uncommitted work against commit hooks
// that empty the working tree and then fail: the work tree and index are saved
// as an unreferenced stash commit first and brought back when that happens.
namespace kestrova::git {

struct CommitOptions {
    std::string message;
    bool amend = false;
    bool skip_hooks = false;
};

struct CommitFailure {
    enum class Kind { status_read, nothing_staged, commit };
    Kind kind = Kind::commit;
    std::string message;  // the display text of git's error, or the refusal
    // Only for a commit that failed after its hooks emptied the working tree:
    // whether the backup was applied again, else where it is kept.
    std::optional<bool> changes_restored;
    std::optional<std::string> recovery_ref;
};

// What one `status --porcelain=v2` text says: changes in the work tree
// (ordinary, renamed or untracked entries), and a change in the index.
struct WorkTreeChanges {
    bool any = false;
    bool staged = false;
};
WorkTreeChanges scan_status_changes(std::string_view porcelain);

// The caller holds the repository's write lock.
Task<std::expected<void, CommitFailure>> commit_with_backup(std::filesystem::path dir, CommitOptions options);

}  // namespace kestrova::git
