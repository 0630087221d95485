/*
 * Changes branches by running git commands one after the other, each step deciding whether the
 * next one runs. Failures become status 400 with git's own message, or a fixed text when a check
 * here refuses the request. Steps are not undone: when a later command fails, the effect of the
 * earlier ones remains.
 */
#include "git/branch_ops.hpp"

#include "git/branch_name.hpp"
#include "git/runner.hpp"
#include "git/text.hpp"

namespace kestrova::git {

namespace fs = std::filesystem;

namespace {

BranchError failure(const GitError& error) { return {400, error.display()}; }

// Runs one command that changes the repository and drops its output, so only success or the
// converted error reaches the caller.
Task<std::expected<void, BranchError>> run_step(fs::path dir, Args args,
                                                std::optional<std::chrono::milliseconds> limit) {
    RunOptions options;
    options.timeout = limit;
    options.changes_repository = true;
    auto out = co_await run_git(dir, std::move(args), std::move(options));
    if (!out) co_return std::unexpected(failure(out.error()));
    co_return std::expected<void, BranchError>{};
}

// Trimmed output, or "" when git fails.
Task<std::string> output_or_empty(fs::path dir, Args args) {
    auto out = co_await run_git(dir, std::move(args));
    if (!out) co_return std::string{};
    co_return std::string(trim(*out));
}

}  // namespace

Task<std::expected<std::string, BranchError>> delete_branch(fs::path dir, std::string branch, bool force) {
    // On a detached HEAD this prints "HEAD", and a failed lookup gives "". Neither equals an
    // ordinary branch name, so the deletion then goes ahead and git has the last word.
    Args head{"rev-parse", "--abbrev-ref", "HEAD"};
    const std::string current = co_await output_or_empty(dir, std::move(head));
    if (current == branch)
        co_return std::unexpected(BranchError{400, "Cannot delete the currently checked-out branch"});
    // Has to come before the deletion, since the name no longer resolves afterwards. A failure
    // here does not stop the deletion.
    Args lookup{"rev-parse", branch};
    std::string last_commit = co_await output_or_empty(dir, std::move(lookup));
    // With "-d" git refuses a branch that is not fully merged; "-D" deletes it regardless.
    Args args{"branch", force ? "-D" : "-d", branch};
    auto deleted = co_await run_step(dir, std::move(args), std::nullopt);
    if (!deleted) co_return std::unexpected(std::move(deleted.error()));
    co_return last_commit;
}

Task<std::expected<void, BranchError>> rename_branch(fs::path dir, std::string old_name, std::string new_name,
                                                     bool unset_upstream) {
    // Checked before git is started, so a refused name leaves the repository untouched. The old
    // name is not checked here.
    if (auto broken = validate_branch_name(new_name))
        co_return std::unexpected(BranchError{400, "Invalid branch name: " + std::string(*broken)});
    Args args{"branch", "-m", old_name, new_name};
    auto renamed = co_await run_step(dir, std::move(args), std::nullopt);
    if (!renamed) co_return renamed;
    if (unset_upstream) {
        // The rename is done by now, so the branch must be addressed by its new name.
        const Args unset{"branch", "--unset-upstream", new_name};
        co_await run_git(dir, unset);  // a branch without upstream fails here, which is fine
    }
    co_return std::expected<void, BranchError>{};
}

Task<std::expected<void, BranchError>> set_upstream(fs::path dir, std::string branch, std::string upstream,
                                                    std::optional<std::string> remote,
                                                    std::chrono::milliseconds push_limit) {
    const Args args{"branch", "--set-upstream-to", upstream, branch};
    auto set = co_await run_git(dir, args);
    if (set) co_return std::expected<void, BranchError>{};
    std::string text = set.error().display();
    // Only this wording in git's message leads on to the push; every other failure is returned as
    // it is.
    if (text.find("does not exist") == std::string::npos) co_return std::unexpected(BranchError{400, std::move(text)});
    if (!remote) {
        // The first slash ends the remote's name, so "origin/feature/x" gives "origin". An
        // upstream without a slash names no remote, and nothing is pushed.
        const auto slash = upstream.find('/');
        if (slash == std::string::npos)
            co_return std::unexpected(BranchError{400, "No remote specified for upstream setup"});
        remote = upstream.substr(0, slash);
    }
    // Pushing creates the branch on the remote and records it as upstream in one command, so the
    // first command need not be repeated.
    Args push{"push", "--set-upstream", *remote, branch};
    co_return co_await run_step(dir, std::move(push), push_limit);
}

Task<std::expected<void, BranchError>> delete_remote_branch(fs::path dir, std::string remote, std::string branch,
                                                            std::chrono::milliseconds push_limit) {
    // The push runs under the caller's time limit, unlike the local delete and rename steps, which
    // pass none.
    Args push{"push", "--delete", remote, branch};
    co_return co_await run_step(dir, std::move(push), push_limit);
}

}  // namespace kestrova::git
