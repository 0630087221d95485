/*
 * Reads a project's ".gitmodules" and works out which git folders hold the state of the submodules
 * listed there. discover_submodules scans the text line by line and hands each finished section to
 * resolve_watch_dirs, which follows the submodule's ".git" file or folder. Where ".git" is a file,
 * its target and the project's "modules" folder are both resolved first, so that one can be cut
 * off the front of the other.
 */
#include "git/watch/submodules.hpp"

#include <iterator>
#include <string_view>
#include <system_error>

#include "git/files.hpp"
#include "git/gitmodules.hpp"
#include "git/text.hpp"
#include "util/utf8.hpp"

namespace kestrova::git_watcher {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view gitdir_prefix = "gitdir: ";

// The folder a ".git" file or a "commondir" file points to, as written (trimmed).
std::optional<std::string> pointer_text(const fs::path& file, std::string_view prefix) {
    auto text = git::read_file(file);
    if (!text) return std::nullopt;
    std::string_view trimmed = git::trim(*text);
    if (!trimmed.starts_with(prefix)) return std::nullopt;
    return std::string(trimmed.substr(prefix.size()));
}

std::optional<fs::path> canonical_path(const fs::path& path) {
    std::error_code ec;
    fs::path resolved = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return resolved;
}

fs::path canonical_or_same(const fs::path& path) { return canonical_path(path).value_or(path); }

bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// The "modules" folder of the project's own git directory, which may lie
// elsewhere when the project is itself a linked worktree or a submodule.
fs::path modules_folder(const fs::path& project_path) {
    const fs::path marker = project_path / ".git";
    fs::path folder = project_path / ".git" / "modules";
    // A ".git" file names the real git directory; a relative target counts from the project
    // folder, while an absolute one replaces it in the join.
    if (is_file(marker)) {
        if (auto rest = pointer_text(marker, gitdir_prefix))
            folder = canonical_or_same(project_path / *rest) / "modules";
    }
    return canonical_or_same(folder);
}

// `path` below `base`, component by component; nothing when it is not below.
std::optional<std::string> relative_below(const fs::path& path, const fs::path& base) {
    auto p = path.begin();
    for (auto b = base.begin(); b != base.end(); ++b, ++p) {
        // A base such as "/r/modules/" ends in an empty component, which would be compared with a
        // real one such as "lib" and reject the path.
        if (b->empty() && std::next(b) == base.end()) break;  // a trailing separator
        if (p == path.end() || *p != *b) return std::nullopt;
    }
    fs::path rest;
    for (; p != path.end(); ++p) rest /= *p;
    // The base itself has no name below it and counts as not below.
    if (rest.empty()) return std::nullopt;
    std::string text = utf8::to_lossy(rest.generic_string());
    for (auto& c : text)
        if (c == '\\') c = '/';
    return text;
}

fs::path common_git_dir(const fs::path& git_dir) {
    auto text = git::read_file(git_dir / "commondir");
    if (!text) return git_dir;
    // A relative "commondir" counts from the git directory: "../.." in "/r/.git/worktrees/w" leads
    // to "/r/.git".
    return canonical_or_same(git_dir / std::string(git::trim(*text)));
}

}  // namespace

std::optional<SubmoduleWatch> resolve_watch_dirs(const fs::path& project_path, const std::string& submodule_path) {
    const fs::path folder = project_path / submodule_path;
    const fs::path marker = folder / ".git";
    if (is_file(marker)) {
        auto rest = pointer_text(marker, gitdir_prefix);
        if (!rest) return std::nullopt;
        auto git_dir = canonical_path(folder / *rest);
        if (!git_dir) return std::nullopt;
        // A git directory outside the project's "modules" folder leaves the submodule out.
        auto module_path = relative_below(*git_dir, modules_folder(project_path));
        if (!module_path) return std::nullopt;
        return SubmoduleWatch{submodule_path, std::move(*module_path), common_git_dir(*git_dir)};
    }
    if (is_folder(marker)) {
        std::string module_path = submodule_path;
        for (auto& c : module_path)
            if (c == '\\') c = '/';
        return SubmoduleWatch{submodule_path, std::move(module_path), marker};
    }
    return std::nullopt;
}

std::vector<SubmoduleWatch> discover_submodules(const fs::path& project_path) {
    std::vector<SubmoduleWatch> found;
    auto text = git::read_file(project_path / ".gitmodules");
    if (!text || !utf8::is_valid(*text)) return found;

    std::optional<std::string> name;
    std::optional<std::string> path;
    auto finish_section = [&] {
        // Every user of the list joins the path to the project folder.
        if (name && path && !git::is_unsafe_submodule_path(*path)) {
            if (auto watch = resolve_watch_dirs(project_path, *path)) found.push_back(std::move(*watch));
        }
        // Both are cleared even when the section was dropped, so a name or path does not carry
        // over into the next one.
        name.reset();
        path.reset();
    };
    for (std::string_view raw : git::split_lines(*text)) {
        const std::string_view line = git::trim(raw);
        if (line.starts_with("[submodule ")) {
            finish_section();
            // The prefix takes 12 characters and the ending 2, so "[submodule "lib"]" with its 17
            // gives the 3 of "lib". The size check keeps one quote from serving as both ends, as
            // in "[submodule "]", where the length would wrap below zero.
            if (line.size() >= 14 && line.starts_with("[submodule \"") && line.ends_with("\"]"))
                name = std::string(line.substr(12, line.size() - 14));
        } else if (line.starts_with("path = ")) {
            path = std::string(git::trim(line.substr(7)));
        }
    }
    // No header follows the last section, so it is finished here.
    finish_section();
    return found;
}

}  // namespace kestrova::git_watcher
