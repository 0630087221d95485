/*
 * Carries out fetch, pull, push and the remote address check as sequences of git runs, and turns a
 * failed run into a response with a class, a message and git's text. A pull holds the write lock
 * from before the stash until its answer is ready; a push takes it just for the merge it may need
 * first, and a fetch takes none. The time limit applies to each network run separately, so a push
 * that fetches, pulls and pushes can last about three times the limit. Local queries run without a
 * limit.
 */
#include "git/remote_ops.hpp"

#include <limits>

#include "git/remote_errors.hpp"
#include "git/runner.hpp"
#include "git/text.hpp"
#include "util/unicode_text.hpp"

namespace kestrova::git {

namespace fs = std::filesystem;

namespace {

struct Classified {
    std::string error_type, message;
};

Classified classify(const std::string& raw) {
    const auto kind = classify_remote_error(raw);
    return {error_type_text(kind), error_message(kind, raw)};
}

// The paths git reports unmerged; empty when the listing fails.
Task<std::vector<std::string>> unmerged_paths(const fs::path& dir) {
    // The U filter keeps unmerged entries only, and command_line turns core.quotePath off, so
    // non-ASCII names are not escaped.
    Args args{"diff", "--name-only", "--diff-filter=U"};
    auto listing = co_await run_git(dir, std::move(args));
    std::vector<std::string> paths;
    if (listing)
        for (auto line : split_lines(*listing)) paths.emplace_back(line);
    co_return paths;
}

// True only when a new stash entry was made. Git also exits with 0 when there is nothing to save,
// so its text has to be checked; taking that case for a stash would make the later pop apply an
// older, unrelated entry. The match relies on the English messages that LC_ALL=C gives.
Task<bool> stash_changes(const fs::path& dir) {
    Args args{"stash", "push", "-m", std::string(auto_pull_stash_message)};
    auto stashed = co_await run_git(dir, std::move(args));
    co_return stashed&& text::to_lower(*stashed).find("no local changes to save") == std::string::npos;
}

// True when popping the stash left unmerged files behind.
Task<bool> pop_stash(const fs::path& dir) {
    Args args{"stash", "pop"};
    auto popped = co_await run_git(dir, std::move(args));
    // A pop can fail with or without conflicts, so after a failure the unmerged listing decides.
    // Git keeps the stash entry when the pop conflicts.
    if (popped) co_return false;
    Args unmerged{"diff", "--name-only", "--diff-filter=U"};
    auto listing = co_await run_git(dir, std::move(unmerged));
    co_return listing && !trim(*listing).empty();
}

// For refusals decided here, without git text. The kind must not be unknown, whose message would
// be the empty raw text.
PushResponse push_failure(RemoteErrorKind kind) {
    return {false, std::nullopt, error_message(kind, {}), error_type_text(kind), std::nullopt};
}

// The step goes in front of raw_error only; the class and message come from git's text alone.
PushResponse push_git_failure(const std::string& raw, std::string_view step) {
    auto classified = classify(raw);
    return {false, std::nullopt, std::move(classified.message), std::move(classified.error_type),
            std::string(step) + raw};
}

// "ahead<TAB>behind": behind when the second number is above 0.
bool is_behind(std::string_view counts) {
    // For "2<TAB>3" HEAD has 2 commits of its own and the upstream 3, so the branch is behind;
    // "2<TAB>0" is only ahead.
    const auto pieces = split_fields(trim(counts), '\t', std::numeric_limits<std::size_t>::max());
    return pieces.size() >= 2 && parse_u32(pieces[1]) > 0;
}

Task<std::string> current_branch(const fs::path& dir) {
    // Prints the literal "HEAD" when no branch is checked out, which push tests for.
    Args args{"rev-parse", "--abbrev-ref", "HEAD"};
    auto name = co_await run_git(dir, std::move(args));
    co_return name ? std::string(trim(*name)) : std::string();
}

Task<std::optional<std::string>> upstream_of(const fs::path& dir, const std::string& branch) {
    // The run also succeeds for a branch without an upstream and then prints an empty line, hence
    // the check for blank output.
    Args args{"for-each-ref", "--format=%(upstream:short)", "refs/heads/" + branch};
    auto upstream = co_await run_git(dir, std::move(args));
    if (!upstream || trim(*upstream).empty()) co_return std::nullopt;
    co_return std::string(trim(*upstream));
}

Task<bool> has_remotes(const fs::path& dir) {
    Args args{"remote", "-v"};
    auto listing = co_await run_git(dir, std::move(args));
    co_return listing && !parse_remote_lines(*listing).empty();
}

// Merges the upstream into a branch that is behind it, under the write lock.
// Nothing when the pull succeeded; otherwise the answer to give.
Task<std::optional<PushResponse>> pull_before_push(const fs::path& dir, const AcquireLock& lock,
                                                   std::chrono::milliseconds limit) {
    auto guard = co_await lock();
    // An empty guard yields a plain failure without texts. It must not be nullopt, which would let
    // the push go on.
    if (!guard) co_return PushResponse{};
    Args args{"pull", "--no-rebase"};
    auto pulled = co_await run_git_with_timeout(dir, std::move(args), limit);
    if (pulled) co_return std::nullopt;
    auto conflicts = co_await unmerged_paths(dir);
    if (!conflicts.empty())
        co_return PushResponse{false, std::move(conflicts), "Pull resulted in conflicts", std::nullopt, std::nullopt};
    co_return push_git_failure(pulled.error().display(), "Pull failed: ");
}

}  // namespace

Task<FetchResponse> fetch_all(fs::path dir, std::chrono::milliseconds limit) {
    Args args{"fetch", "--all", "--recurse-submodules=no"};
    auto fetched = co_await run_git_with_timeout(dir, std::move(args), limit);
    if (fetched) co_return FetchResponse{true, std::nullopt, std::nullopt, std::nullopt};
    const std::string raw = fetched.error().display();
    auto classified = classify(raw);
    co_return FetchResponse{false, std::move(classified.error_type), std::move(classified.message), raw};
}

Task<PullResponse> pull(fs::path dir, PullOptions options, AcquireLock lock, std::chrono::milliseconds limit) {
    PullResponse answer;
    // Lives in the coroutine frame until the answer is returned, so the stash, the pull, the
    // listing and the pop all run under one lock.
    auto guard = co_await lock();
    if (!guard) co_return answer;
    bool stashed = false;
    if (options.auto_stash) stashed = co_await stash_changes(dir);
    Args args{"pull", options.rebase ? "--rebase" : "--no-rebase"};
    auto pulled = co_await run_git_with_timeout(dir, std::move(args), limit);
    if (pulled) {
        bool stash_conflict = false;
        if (stashed) stash_conflict = co_await pop_stash(dir);
        // The pull itself worked, so a conflict from the pop is reported beside success and does
        // not undo it.
        answer.success = true;
        if (options.auto_stash) {
            answer.stashed = stashed;
            answer.stash_conflict = stash_conflict;
        }
        co_return answer;
    }
    const std::string raw = pulled.error().display();
    answer.conflicts = co_await unmerged_paths(dir);
    // With conflicts in the work tree the stash is not popped, since git refuses to pop over
    // unmerged files. The entry stays, and stashed tells the user so.
    if (!answer.conflicts.empty()) {
        if (options.auto_stash) answer.stashed = stashed;
        co_return answer;
    }
    if (stashed) co_await pop_stash(dir);
    auto classified = classify(raw);
    answer.error_type = std::move(classified.error_type);
    answer.message = std::move(classified.message);
    answer.raw_error = raw;
    if (options.auto_stash) {
        answer.stashed = false;
        answer.stash_conflict = false;
    }
    co_return answer;
}

Task<PushResponse> push(fs::path dir, PushOptions options, AcquireLock lock, std::chrono::milliseconds limit) {
    std::string branch;
    if (options.branch) {
        branch = *options.branch;
    } else {
        branch = co_await current_branch(dir);
        if (branch == "HEAD") co_return push_failure(RemoteErrorKind::detached_head);
    }
    const auto upstream = co_await upstream_of(dir, branch);
    std::optional<std::string> tracked_remote;
    // "origin/feature/login" gives "origin": the cut is at the first slash, so slashes in the
    // branch name do no harm.
    if (upstream && upstream->find('/') != std::string::npos) tracked_remote = upstream->substr(0, upstream->find('/'));
    const auto chosen_remote = options.remote ? options.remote : tracked_remote;

    if (options.set_upstream && !chosen_remote) co_return push_failure(RemoteErrorKind::no_remote);
    if (!options.set_upstream && !upstream) {
        // Asked only on this failing path, to tell a branch without an upstream from a repository
        // without remotes.
        const bool any_remote = co_await has_remotes(dir);
        co_return push_failure(any_remote ? RemoteErrorKind::no_tracking : RemoteErrorKind::no_remote);
    }
    // An upstream without a remote part (a branch tracking a local branch) has nowhere to push to.
    if (!options.set_upstream && !tracked_remote) co_return push_failure(RemoteErrorKind::no_tracking);

    Args fetch_args{"fetch", tracked_remote ? *tracked_remote : "--all", "--recurse-submodules=no"};
    // Refreshes the remote-tracking branch that the count below compares with; without it, commits
    // pushed by others would not show up as behind.
    auto fetched = co_await run_git_with_timeout(dir, std::move(fetch_args), limit);
    if (!fetched) co_return push_git_failure(fetched.error().display(), "");

    if (upstream) {
        Args counts{"rev-list", "--count", "--left-right", "HEAD...@{u}"};
        auto ahead_behind = co_await run_git(dir, std::move(counts));
        // A failed count is treated like not being behind; without force, git still rejects a push
        // that would drop remote commits.
        if (ahead_behind && is_behind(*ahead_behind)) {
            auto stopped = co_await pull_before_push(dir, lock, limit);
            if (stopped) co_return std::move(*stopped);
        }
    }

    Args args{"push"};
    if (options.force) args.push_back("--force-with-lease");
    if (options.set_upstream) {
        // "--" ends the options, so a remote or branch that starts with a dash is read as a name.
        // The early returns above guarantee that the optional read in either case has a value.
        args.insert(args.end(), {"--set-upstream", "--", *chosen_remote, branch});
    } else {
        args.insert(args.end(), {"--", *tracked_remote, branch});
    }
    auto pushed = co_await run_git_with_timeout(dir, std::move(args), limit);
    if (pushed) co_return PushResponse{true, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    co_return push_git_failure(pushed.error().display(), "Push failed: ");
}

Task<ValidateGitRemoteResponse> validate_remote_url(fs::path dir, std::string url, std::chrono::milliseconds limit) {
    Args args{"ls-remote", "--", url};
    auto listed = co_await run_git_with_timeout(dir, std::move(args), limit);
    if (listed) co_return ValidateGitRemoteResponse{true, std::nullopt, std::nullopt, std::nullopt};
    const std::string raw = listed.error().display();
    const auto kind = classify_remote_error(raw);
    ValidateGitRemoteResponse answer{false, error_type_text(kind), error_message(kind, raw), raw};
    // The class and git's text stay in the answer although valid turns true, so the cause remains
    // visible. Other kinds, such as network_error, leave the address invalid.
    if (is_ssh_url(url) && (kind == RemoteErrorKind::auth_failed || kind == RemoteErrorKind::unknown)) {
        answer.valid = true;
        answer.message =
            "SSH remote looks valid, but this machine could not authenticate or verify the host. You can save it "
            "now and fix SSH access before fetch/push.";
    }
    co_return answer;
}

}  // namespace kestrova::git
