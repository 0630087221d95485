/*
 * Sorts changed paths by the git directory they lie in and merges the outcome per target. classify
 * tries the project's ".git" first through in_dot_git, which passes paths below ".git/modules/" to
 * in_modules and checks the others against the submodules' own git directories. Whichever
 * directory is found, classify_git_dir_path rates most paths by their part inside it. Paths that
 * yield nothing there get a second try against git_dir_.
 */
#include "git/watch/classify.hpp"

#include <initializer_list>
#include <system_error>

#include "ignore/gitignore.hpp"
#include "watch/path_rules.hpp"

namespace kestrova::git_watcher {

namespace fs = std::filesystem;

namespace {

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
    for (auto prefix : prefixes)
        if (text.starts_with(prefix)) return true;
    return false;
}

bool equals_any(std::string_view text, std::initializer_list<std::string_view> names) {
    for (auto name : names)
        if (text == name) return true;
    return false;
}

// Falls back to the path as given when it cannot be resolved, for example because it does not
// exist.
fs::path canonical_or_same(const fs::path& path) {
    std::error_code ec;
    fs::path resolved = fs::canonical(path, ec);
    return ec ? path : resolved;
}

}  // namespace

// Names are compared whole and prefixes from the start, so "HEAD" asks for a full refresh while
// "HEAD.lock" and "logs/HEAD" ask for nothing. "refs/heads/main" asks for refs.
std::optional<RefreshKind> classify_git_dir_path(std::string_view rel) {
    if (starts_with_any(rel, {"fsmonitor--daemon/", "lfs/"})) return std::nullopt;
    if (equals_any(rel, {"HEAD", "config"}) || rel.starts_with("worktrees/")) return RefreshKind::full;
    if (rel.starts_with("refs/") || rel == "packed-refs") return RefreshKind::refs;
    if (equals_any(rel, {"ORIG_HEAD", "MERGE_HEAD", "REVERT_HEAD", "CHERRY_PICK_HEAD", "info/exclude"}) ||
        starts_with_any(rel, {"rebase-merge/", "rebase-apply/", "sequencer/"}))
        return RefreshKind::status;
    return std::nullopt;
}

// canonical_dot_git_ is computed from project_path_, not from the moved-from parameter, so
// project_path_ must stay declared before it. The submodule list is dereferenced without a check
// and must not be null.
BatchClassifier::BatchClassifier(fs::path project_path, fs::path git_dir, WatchedSubmodules submodules)
    : project_path_(std::move(project_path)),
      git_dir_(std::move(git_dir)),
      canonical_dot_git_(canonical_or_same(project_path_ / ".git")),
      submodules_(std::move(submodules)) {}

std::optional<std::pair<RefreshTarget, RefreshKind>> BatchClassifier::in_modules(std::string_view m) const {
    for (const auto& sub : *submodules_) {
        const std::string_view module = sub.module_path;
        if (m == module) return std::pair{RefreshTarget(sub.path), RefreshKind::full};
        // The test for '/' keeps module "lib" from claiming "libfoo/HEAD", and the size test
        // before it keeps the index in range. For "lib/refs/heads/main" the part inside is
        // "refs/heads/main".
        if (!m.starts_with(module) || m.size() <= module.size() || m[module.size()] != '/') continue;
        const std::string_view inside = m.substr(module.size() + 1);
        // A submodule's index is its status; the repository's own index is not watched.
        if (inside == "index") return std::pair{RefreshTarget(sub.path), RefreshKind::status};
        if (auto kind = classify_git_dir_path(inside)) return std::pair{RefreshTarget(sub.path), *kind};
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::pair<RefreshTarget, RefreshKind>> BatchClassifier::in_dot_git(const fs::path& path,
                                                                                 std::string_view rel) const {
    constexpr std::string_view modules = ".git/modules/";
    if (rel.starts_with(modules)) return in_modules(rel.substr(modules.size()));
    for (const auto& sub : *submodules_) {
        // A submodule entry whose git directory is the project's own ".git" is passed over, since
        // it could otherwise claim the repository's changes.
        if (sub.git_dir == canonical_dot_git_ || !ignore::is_within(path, sub.git_dir)) continue;
        auto inside = watch::relative_text(path, sub.git_dir);
        auto kind = inside ? classify_git_dir_path(*inside) : std::nullopt;
        // The path belongs to this submodule, so it ends here and is not rated again as one of the
        // repository's files.
        if (!kind) return std::nullopt;
        return std::pair{RefreshTarget(sub.path), *kind};
    }
    // Dropping five characters relies on classify having checked for the leading ".git/".
    if (auto kind = classify_git_dir_path(rel.substr(5))) return std::pair{RefreshTarget(), *kind};
    return std::nullopt;
}

RefreshRequests BatchClassifier::classify(const std::vector<fs::path>& paths) const {
    RefreshRequests requests;
    auto request = [&](const RefreshTarget& target, RefreshKind kind) {
        // A second request for a target raises the kind but never lowers it: "refs/heads/main" and
        // "MERGE_HEAD" in one batch leave a single status request.
        auto [at, inserted] = requests.try_emplace(target, kind);
        if (!inserted) at->second = merge_kinds(at->second, kind);
    };
    for (const auto& path : paths) {
        auto rel = watch::relative_text(path, project_path_);
        if (rel && rel->starts_with(".git/")) {
            if (auto found = in_dot_git(path, *rel)) {
                request(found->first, found->second);
                continue;
            }
        }
        // A git directory outside the project (a linked worktree's).
        auto inside = watch::relative_text(path, git_dir_);
        if (!inside) continue;
        if (auto kind = classify_git_dir_path(*inside)) request(RefreshTarget(), *kind);
    }
    return requests;
}

}  // namespace kestrova::git_watcher
