/*
 * Decides which paths matter and brings folder lists and paths into one normal form. Prefix tests
 * here require a '/' after the match, so a name that merely starts alike does not count.
 */
#include "watch/path_rules.hpp"

#include <algorithm>
#include <system_error>

#include "util/utf8.hpp"

namespace kestrova::watch {

namespace fs = std::filesystem;

bool is_ignored_path(std::string_view rel) {
    // "target/debug" matches; "targets" and "src/target" do not.
    return std::ranges::any_of(ignored_dirs, [&](std::string_view name) {
        return rel == name || (rel.starts_with(name) && rel.size() > name.size() && rel[name.size()] == '/');
    });
}

bool is_gitignored(const ignore::Gitignore& matcher, const fs::path& abs_path, std::string_view rel) {
    if (matcher.empty()) return false;
    std::error_code ec;
    // A path that no longer exists counts as not being a folder.
    bool is_dir = fs::is_directory(abs_path, ec);
    return matcher.ignored_with_parents(rel, is_dir);
}

std::vector<std::string> collapse_dirs(std::vector<std::string> dirs) {
    std::sort(dirs.begin(), dirs.end());
    dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
    std::vector<std::string> kept;
    for (auto& dir : dirs) {
        // All kept folders are checked, not just the last: "a", "a-b", "a/c" sort in that order,
        // and "a/c" is covered by "a", two places back.
        bool covered = std::ranges::any_of(kept, [&](const std::string& k) {
            return k.empty() || k == dir || (dir.starts_with(k) && dir.size() > k.size() && dir[k.size()] == '/');
        });
        if (covered) continue;
        if (dir.empty()) kept.clear();
        kept.push_back(std::move(dir));
    }
    return kept;
}

std::optional<std::string> relative_text(const fs::path& path, const fs::path& root) {
    if (!ignore::is_within(path, root)) return std::nullopt;
    std::string rel = utf8::to_lossy(path.lexically_relative(root).generic_string());
    if (rel == ".") rel.clear();
    while (rel.ends_with('/')) rel.pop_back();
    return rel;
}

}  // namespace kestrova::watch
