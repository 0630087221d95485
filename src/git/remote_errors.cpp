/*
 * Turns the text git prints on failure into a RemoteErrorKind, and that kind into a type name and
 * a message for the user. classify_remote_error takes the kind from an ordered table of phrases;
 * error_type_text and error_message both read one switch, so the two texts of a kind stay
 * together. detached_head has no phrase in the table, so a caller has to choose it itself. The URL
 * test and the listing parser at the end stand apart from this and share no state with it.
 */
#include "git/remote_errors.hpp"

#include <array>
#include <initializer_list>
#include <utility>

#include "git/text.hpp"
#include "util/unicode_text.hpp"

namespace kestrova::git {

namespace {

struct Group {
    RemoteErrorKind kind;
    // Written in lower case, because only git's text is lowered before the search; a needle with a
    // capital letter would never match.
    std::initializer_list<std::string_view> needles;
};

// Tested in this order; the first group with a match decides.
const std::array<Group, 10> groups{{
    {RemoteErrorKind::auth_failed,
     {"authentication failed", "could not read username", "invalid username or password",
      "permission denied (publickey)", "terminal prompts disabled"}},
    {RemoteErrorKind::repo_not_found,
     {"repository not found", "does not appear to be a git repository", "could not read from remote repository"}},
    {RemoteErrorKind::no_remote, {"no remote repository specified", "no such remote"}},
    {RemoteErrorKind::no_tracking,
     {"no tracking information", "there is no tracking information", "you asked to pull from the remote"}},
    {RemoteErrorKind::uncommitted_changes,
     {"your local changes", "please commit your changes or stash", "cannot pull with rebase", "unstaged changes"}},
    {RemoteErrorKind::unmerged_files,
     {"you need to resolve your current index", "pulling is not possible because you have unmerged files",
      "unmerged files"}},
    {RemoteErrorKind::network_error,
     {"could not resolve host", "unable to access", "connection refused", "network is unreachable",
      "connection timed out", "ssl"}},
    {RemoteErrorKind::timeout, {"git operation timed out"}},
    {RemoteErrorKind::rebase_in_progress, {"rebase in progress", "interactive rebase already started"}},
    {RemoteErrorKind::non_fast_forward, {"non-fast-forward", "fetch first", "[rejected]"}},
}};

struct KindTexts {
    std::string_view type;
    std::string_view message;
};

// Both fields view string literals, so they stay valid after the return.
KindTexts texts_of(RemoteErrorKind kind) {
    switch (kind) {
    case RemoteErrorKind::auth_failed: return {"auth_failed", "Authentication failed \u2014 check your credentials"};
    case RemoteErrorKind::repo_not_found:
        return {"repo_not_found", "Remote repository not found \u2014 check the remote URL"};
    case RemoteErrorKind::no_remote: return {"no_remote", "No remote configured for this repository"};
    case RemoteErrorKind::no_tracking:
        return {"no_tracking", "No tracking branch set \u2014 configure an upstream branch"};
    case RemoteErrorKind::uncommitted_changes:
        return {"uncommitted_changes", "Uncommitted changes prevent this operation"};
    case RemoteErrorKind::unmerged_files: return {"unmerged_files", "Unmerged files \u2014 resolve conflicts first"};
    case RemoteErrorKind::network_error: return {"network_error", "Network error \u2014 check your connection"};
    case RemoteErrorKind::timeout: return {"timeout", "Operation timed out \u2014 try again"};
    case RemoteErrorKind::rebase_in_progress: return {"rebase_in_progress", "A rebase is already in progress"};
    case RemoteErrorKind::non_fast_forward:
        return {"non_fast_forward", "Push rejected \u2014 remote has newer commits"};
    case RemoteErrorKind::detached_head: return {"detached_head", "Cannot push \u2014 you are in detached HEAD state"};
    case RemoteErrorKind::unknown: break;
    }
    return {"unknown", {}};
}

}  // namespace

// An SSH refusal that prints both "Permission denied (publickey)" and "Could not read from remote
// repository" holds needles of two groups; it becomes auth_failed because that group stands before
// repo_not_found. Reordering the table changes such results.
RemoteErrorKind classify_remote_error(std::string_view raw) {
    const std::string lower = text::to_lower(raw);
    for (const auto& group : groups)
        for (auto needle : group.needles)
            if (lower.find(needle) != std::string::npos) return group.kind;
    return RemoteErrorKind::unknown;
}

std::string error_type_text(RemoteErrorKind kind) { return std::string(texts_of(kind).type); }

std::string error_message(RemoteErrorKind kind, std::string_view raw) {
    // texts_of has no message for unknown, so git's own words are the answer, and an empty raw
    // gives an empty message.
    if (kind == RemoteErrorKind::unknown) return std::string(raw);
    return std::string(texts_of(kind).message);
}

bool is_ssh_url(std::string_view url) {
    url = trim(url);
    if (url.starts_with("ssh://")) return true;
    // A scheme rules the short form out: an https URL with a user and a port has both '@' and ':',
    // yet its "://" makes the result false.
    return url.find('@') != std::string_view::npos && url.find(':') != std::string_view::npos &&
           url.find("://") == std::string_view::npos;
}

std::vector<GitRemote> parse_remote_lines(std::string_view output) {
    std::vector<GitRemote> remotes;
    for (auto line : split_lines(output)) {
        const auto tokens = split_whitespace(line);
        // Git lists a remote once as "(fetch)" and once as "(push)", so keeping the first kind
        // avoids duplicates. Shorter lines are dropped before tokens[2] is read.
        if (tokens.size() >= 3 && tokens[2] == "(fetch)")
            remotes.push_back({std::string(tokens[0]), std::string(tokens[1])});
    }
    return remotes;
}

}  // namespace kestrova::git
