#pragma once

#include <string>
#include <string_view>
#include <vector>

// Failures of the git runs that talk to a remote, in classes the user can act
// on, and the readers the remote routes share.
namespace kestrova::git {

enum class RemoteErrorKind {
    auth_failed,
    repo_not_found,
    no_remote,
    no_tracking,
    uncommitted_changes,
    unmerged_files,
    network_error,
    timeout,
    rebase_in_progress,
    non_fast_forward,
    detached_head,
    unknown,
};

// From git's failure text, matched case-insensitively; never detached_head.
RemoteErrorKind classify_remote_error(std::string_view raw);
// "auth_failed", "repo_not_found", ...
std::string error_type_text(RemoteErrorKind kind);
// The kind's message for the user; for unknown, the raw text itself.
std::string error_message(RemoteErrorKind kind, std::string_view raw);

// "ssh://..." or the short form user@host:path.
bool is_ssh_url(std::string_view url);

struct GitRemote {
    std::string name;
    std::string url;  // the fetch URL
    bool operator==(const GitRemote&) const = default;
};

// The "(fetch)" lines of `git remote -v`, in their order.
std::vector<GitRemote> parse_remote_lines(std::string_view output);

}  // namespace kestrova::git
