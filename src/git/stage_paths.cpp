/*
 * Changes the index and the working tree by building argument vectors and handing them to run_git.
 * Staging and unstaging are a single run whose output is dropped. Discarding reads the status
 * first, because git needs one command for untracked files and another for the rest; it then runs
 * checkout before clean and stops at the first failure.
 */
#include "git/stage_paths.hpp"

#include "git/runner.hpp"

namespace kestrova::git {

namespace fs = std::filesystem;

namespace {

Args with_paths(Args args, const std::vector<std::string>& paths) {
    args.emplace_back("--");
    args.insert(args.end(), paths.begin(), paths.end());
    return args;
}

Task<std::expected<void, GitError>> run_unit(fs::path dir, Args args) {
    auto out = co_await run_git(dir, args);
    if (!out) co_return std::unexpected(std::move(out.error()));
    co_return std::expected<void, GitError>{};
}

}  // namespace

Task<std::expected<void, GitError>> stage_all(fs::path dir) {
    const Args args{"add", "-A"};
    return run_unit(std::move(dir), args);
}

Task<std::expected<void, GitError>> stage_paths(fs::path dir, std::vector<std::string> paths) {
    return run_unit(std::move(dir), with_paths({"add", "-A"}, paths));
}

Task<std::expected<void, GitError>> unstage_paths(fs::path dir, std::vector<std::string> paths) {
    return run_unit(std::move(dir), with_paths({"restore", "--staged"}, paths));
}

std::unordered_set<std::string> untracked_paths(std::string_view text) {
    std::unordered_set<std::string> untracked;
    bool skip_next = false;
    while (!text.empty()) {
        const auto end = text.find('\0');
        const std::string_view item = text.substr(0, end);
        // The last item may lack its NUL: end is then npos, and end + 1 would wrap to 0, so the
        // loop would never finish.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // A rename's entry is followed by its original path as an item of its own.
        if (skip_next) {
            skip_next = false;
            continue;
        }
        // The flag keeps an original path that itself starts with "? " from being taken for an
        // untracked entry.
        if (item.starts_with("2 ")) skip_next = true;
        if (item.starts_with("? ")) untracked.emplace(item.substr(2));
    }
    return untracked;
}

Task<std::expected<void, DiscardFailure>> discard_paths(fs::path dir, std::vector<std::string> paths) {
    // NUL-separated output names every path unquoted, so a request's name with
    // a tab or a quote still matches.
    const Args status_args{"status", "--porcelain=v2", "-uall", "-z"};
    auto status = co_await run_git(dir, status_args);
    if (!status) co_return std::unexpected(DiscardFailure{true, std::move(status.error())});
    const auto untracked = untracked_paths(*status);

    std::vector<std::string> tracked_list;
    std::vector<std::string> untracked_list;
    // Matching is by exact text. A path that git does not report as untracked, an unknown one
    // included, goes to checkout.
    for (auto& path : paths) (untracked.contains(path) ? untracked_list : tracked_list).push_back(std::move(path));

    if (!tracked_list.empty()) {
        Args checkout = with_paths({"checkout"}, tracked_list);
        auto restored = co_await run_unit(dir, std::move(checkout));
        if (!restored) co_return std::unexpected(DiscardFailure{false, std::move(restored.error())});
    }
    // Without a path, clean -f would not be limited to the request, so an empty list must not
    // reach it.
    if (!untracked_list.empty()) {
        Args clean = with_paths({"clean", "-f"}, untracked_list);
        auto cleaned = co_await run_unit(dir, std::move(clean));
        // What checkout restored stays restored when clean fails; status_read false tells the
        // caller that files may already have changed.
        if (!cleaned) co_return std::unexpected(DiscardFailure{false, std::move(cleaned.error())});
    }
    co_return std::expected<void, DiscardFailure>{};
}

}  // namespace kestrova::git
