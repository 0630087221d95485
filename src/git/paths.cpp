/*
 * Decides whether a path named by a request may be used inside a project. A submodule must pass a
 * check of its text, be listed in .gitmodules and be checked out. For files,
 * validate_relative_path judges the text alone, and resolve_path_in_project then follows links on
 * disk and compares where they lead with the root.
 */
#include "git/paths.hpp"

#include "git/files.hpp"
#include "git/gitmodules.hpp"
#include "platform/paths.hpp"
#include "util/os_error.hpp"

namespace kestrova::git {

namespace fs = std::filesystem;

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Absolute by the rules of the web client's paths: "C:\", "C:/", a UNC or
// device prefix of two separators, or a leading backslash.
bool is_absolute_request_path(std::string_view path) {
    // The separator is required: "C:/x" is absolute by this test, "C:x" is not.
    if (path.size() >= 3 && is_ascii_letter(path[0]) && path[1] == ':' && is_separator(path[2])) return true;
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) return true;
    return path.starts_with('\\');
}

bool has_parent_component(std::string_view path) {
    // Whole components are compared, with either slash as separator: "a/../b" and "a\..\b" are
    // caught, while "a..b" and "..." pass.
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !is_separator(path[end])) ++end;
        if (path.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

// Component-wise containment of two canonical paths.
bool is_within(const fs::path& path, const fs::path& root) {
    // Comparing element by element keeps "/srv/app2" out of "/srv/app", which a comparison of
    // string prefixes would let in.
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // the trailing empty element of "dir/"
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

}  // namespace

// Asks only for presence, because the .git of a submodule is usually a file that points elsewhere,
// not a directory.
bool has_dot_git(const fs::path& dir) { return platform::path_exists(dir / ".git"); }

std::expected<fs::path, GitError> resolve_submodule_dir(const fs::path& project_dir,
                                                        std::optional<std::string_view> submodule) {
    using Kind = GitError::Kind;
    if (!submodule) return project_dir;
    // Comes before any disk access, so that a refused text never becomes part of a path that is
    // opened.
    if (is_unsafe_submodule_path(*submodule)) return std::unexpected(GitError::of(Kind::invalid_submodule_path));
    const fs::path gitmodules = project_dir / ".gitmodules";
    if (!platform::path_exists(gitmodules)) return std::unexpected(GitError::of(Kind::no_gitmodules));
    auto text = read_file(gitmodules);
    if (!text)
        return std::unexpected(GitError::of(Kind::gitmodules_unreadable, util::os_error_text(text.error().value())));
    bool registered = false;
    for (const auto& entry : parse_gitmodules(*text))
        if (entry.path == *submodule) registered = true;
    if (!registered) return std::unexpected(GitError::of(Kind::unregistered_submodule));
    const fs::path candidate = project_dir / *submodule;
    std::error_code error;
    // A registered submodule that was never checked out is often an empty directory, so the .git
    // inside is tested as well.
    if (!fs::is_directory(candidate, error) || !has_dot_git(candidate))
        return std::unexpected(GitError::of(Kind::submodule_not_initialized));
    return candidate;
}

// Returns the reason for a refusal, or nothing when the text is acceptable. The reasons are string
// literals, so the view stays valid.
std::optional<std::string_view> validate_relative_path(std::string_view path) {
    if (path.empty()) return "Path is empty";
    if (is_absolute_request_path(path)) return "Absolute paths are not allowed";
    if (has_parent_component(path)) return "Path traversal is not allowed";
    return std::nullopt;
}

std::optional<PathRefusal> resolve_path_in_project(const fs::path& root, std::string_view relative) {
    // An absolute `relative` replaces the root in this join; the containment test below then
    // judges it like any other target.
    const fs::path target = root / relative;
    std::error_code error;
    // Both sides are made canonical before they are compared; otherwise a project reached through
    // a link would seem not to contain its own files.
    const fs::path canonical_root = fs::canonical(root, error);
    if (error) return PathRefusal{400, "Project root path is invalid"};
    // A link is judged by where it leads, even a dangling one: it is only the
    // parent of a name that does not exist at all that stands in for it.
    fs::path to_resolve = target;
    // symlink_status does not follow the link, so a dangling one counts as present and then fails
    // in fs::canonical with 400.
    const bool target_present = fs::symlink_status(target, error).type() != fs::file_type::not_found && !error;
    // A new "src/new.txt" is judged by "src". If "src" is missing too, the full path is resolved
    // and answers 400.
    if (!target_present && platform::path_exists(target.parent_path())) to_resolve = target.parent_path();
    const fs::path canonical = fs::canonical(to_resolve, error);
    if (error) return PathRefusal{400, "Path does not exist"};
    if (!is_within(canonical, canonical_root)) return PathRefusal{403, "Path is outside project root"};
    return std::nullopt;
}

}  // namespace kestrova::git
