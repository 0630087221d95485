/*
 * Switches branches by running git and turning a failed command into a CheckoutError with status
 * 400 and the error's display text. The plain and the forced switch end in run_checkout; the
 * stashing one wraps it between a stash push and a pop. A pop takes whatever entry is on top, so
 * stash_checkout counts on nothing else touching the stash between its steps.
 */
#include "git/checkout_ops.hpp"

#include "git/branch_name.hpp"
#include "git/runner.hpp"
#include "git/text.hpp"
#include "util/logger.hpp"

namespace kestrova::git {

namespace fs = std::filesystem;

namespace {

Task<std::expected<void, CheckoutError>> run_checkout(fs::path dir, Args args) {
    RunOptions options;
    options.changes_repository = true;
    auto out = co_await run_git(dir, std::move(args), std::move(options));
    if (!out) co_return std::unexpected(CheckoutError{400, out.error().display()});
    co_return std::expected<void, CheckoutError>{};
}

// The commit refs/stash names, "" when there is none.
Task<std::string> stash_top(fs::path dir) {
    const Args args{"rev-parse", "-q", "--verify", "refs/stash"};
    auto out = co_await run_git(dir, args);
    if (!out) co_return std::string{};
    co_return std::string(trim(*out));
}

// A pop that meets conflicts fails and git keeps the entry, so after an error here the changes are
// still in the stash.
Task<std::expected<void, GitError>> pop_stash(fs::path dir) {
    const Args args{"stash", "pop"};
    auto out = co_await run_git(dir, args);
    if (!out) co_return std::unexpected(std::move(out.error()));
    co_return std::expected<void, GitError>{};
}

}  // namespace

Task<std::expected<void, CheckoutError>> checkout(fs::path dir, std::string branch, bool create,
                                                  std::optional<std::string> start_point) {
    if (auto broken = validate_branch_name(branch))
        co_return std::unexpected(CheckoutError{400, "Invalid branch name: " + std::string(*broken)});
    if (create && start_point && start_point->starts_with('-'))
        co_return std::unexpected(CheckoutError{400, "Invalid startPoint: must not start with '-'"});
    if (!create) {
        Args args{"checkout", branch};
        co_return co_await run_checkout(dir, std::move(args));
    }
    const Args list{"branch", "--list", branch};
    // For a name without a match git prints nothing and still succeeds, so the output decides and
    // not the exit code. A failed listing does not stop the work, as "checkout -b" itself refuses
    // an existing branch.
    auto listed = co_await run_git(dir, list);
    if (listed && !trim(*listed).empty())
        co_return std::unexpected(CheckoutError{400, "Branch '" + branch + "' already exists"});
    Args args{"checkout", "-b", branch};
    if (start_point && !start_point->empty()) args.push_back(*start_point);
    co_return co_await run_checkout(dir, std::move(args));
}

Task<std::expected<void, CheckoutError>> force_checkout(fs::path dir, std::string branch) {
    Args args{"checkout", "--force", branch};
    co_return co_await run_checkout(dir, std::move(args));
}

Task<std::expected<bool, CheckoutError>> stash_checkout(fs::path dir, std::string branch) {
    const std::string before = co_await stash_top(dir);
    const Args push{"stash", "push", "-m", std::string(checkout_stash_message)};
    auto pushed = co_await run_git(dir, push);
    if (!pushed) co_return std::unexpected(CheckoutError{400, pushed.error().display()});
    // Git's wording of "nothing to stash" varies between versions; a new
    // stash entry does not.
    const std::string after = co_await stash_top(dir);
    // If refs/stash names A both before and after, the push saved nothing, and a pop would apply
    // an older entry that is not ours. A move from "" or A to B means that B is our entry.
    const bool stashed = !after.empty() && after != before;

    Args args{"checkout", branch};
    auto switched = co_await run_checkout(dir, std::move(args));
    if (switched) {
        if (!stashed) co_return false;
        auto popped = co_await pop_stash(dir);
        // The switch itself stands even when the pop fails, so that is answered as true and not as
        // an error.
        co_return !popped.has_value();
    }
    if (stashed) {
        auto popped = co_await pop_stash(dir);
        if (!popped)
            logging::get("kestrova::git")
                ->warn("[git] checkout of '" + branch +
                       "' failed and its changes could not be put back: they stay in " + "stash " + after + " (" +
                       std::string(checkout_stash_message) + "): " + popped.error().display());
    }
    // The caller gets the checkout's error even if the pop failed as well; that second failure is
    // only logged.
    co_return std::unexpected(std::move(switched.error()));
}

}  // namespace kestrova::git
