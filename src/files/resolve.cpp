/*
 * Turns a project folder and a path from a request into canonical paths, and refuses those that
 * end up outside the folder. Joining is plain text work and proves nothing; is_within decides, on
 * paths that fs::canonical has already freed of links and ".." parts. An existing path is
 * canonicalised as a whole, while for an entry or a new name only the folder is, and the last name
 * is put back as written. The order of the checks decides which error a request with several
 * faults gets.
 */
#include "files/resolve.hpp"

#include <sys/stat.h>

#include <string>
#include <vector>

namespace kestrova::files {

namespace fs = std::filesystem;

namespace {

const FileError root_invalid{400, "Project root path is invalid"};
const FileError outside_root{400, "Path is outside project root"};

// The joined path's components the way the path rules read them: empty and "."
// parts dropped, ".." kept for canonicalisation to resolve.
struct Components {
    bool absolute = false;
    std::vector<std::string_view> parts;
};

// Splits "/srv//app/./x/" into srv, app and x, with absolute set. The parts are views into the
// caller's text, which has to outlive them.
Components split(std::string_view path) {
    Components c;
    c.absolute = path.starts_with('/');
    while (!path.empty()) {
        auto slash = path.find('/');
        auto part = path.substr(0, slash);
        if (!part.empty() && part != ".") c.parts.push_back(part);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return c;
}

// Joins the first count parts again; with count 0 the result is "." for a relative path and "/"
// for an absolute one.
fs::path assemble(const Components& c, std::size_t count) {
    std::string text = c.absolute ? "/" : "";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) text += '/';
        text += c.parts[i];
    }
    if (text.empty()) text = ".";
    return fs::path(std::move(text));
}

// The request's path with its backslashes read as "/".
std::string slashed(std::string_view rel) {
    std::string relative(rel);
    for (auto& ch : relative)
        if (ch == '\\') ch = '/';
    return relative;
}

}  // namespace

fs::path join_request_path(std::string_view project, std::string_view rel) {
    auto relative = slashed(rel);
    if (relative.starts_with('/')) return fs::path(std::move(relative));
    return fs::path(std::string(project)) / relative;
}

// Compares whole names, so "/srv/app2" is not within "/srv/app". A ".." is just another name here,
// so both paths must be canonical for the answer to hold.
bool is_within(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r) {
        if (r->empty()) continue;  // a trailing separator of the root
        if (p == path.end() || *p != *r) return false;
        ++p;
    }
    return true;
}

std::expected<fs::path, FileError> canonical_root(std::string_view project) {
    std::error_code ec;
    if (project.find('\0') != std::string_view::npos) return std::unexpected(root_invalid);
    auto root = fs::canonical(fs::path(std::string(project)), ec);
    if (ec) return std::unexpected(root_invalid);
    return root;
}

std::expected<ResolvedPath, FileError> resolve_existing_path(std::string_view project, std::string_view rel) {
    auto target = join_request_path(project, rel);
    auto root = canonical_root(project);
    if (!root) return std::unexpected(root.error());
    // A NUL would cut the name short at the system call.
    if (rel.find('\0') != std::string_view::npos) return std::unexpected(FileError{400, "File does not exist"});
    std::error_code ec;
    auto canonical = fs::canonical(target, ec);
    if (ec) return std::unexpected(FileError{400, "File does not exist"});
    if (!is_within(canonical, *root)) return std::unexpected(outside_root);
    return ResolvedPath{std::move(*root), std::move(canonical)};
}

std::expected<ResolvedPath, FileError> resolve_entry_path(std::string_view project, std::string_view rel) {
    auto relative = slashed(rel);
    auto named = split(relative);
    // Judged on the request's own part, because after joining, "." would seem to name the project
    // folder's last component.
    if (named.parts.empty() || named.parts.back() == "..") return resolve_existing_path(project, rel);
    auto joined = join_request_path(project, rel);
    auto components = split(joined.native());
    auto root = canonical_root(project);
    if (!root) return std::unexpected(root.error());
    const FileError missing{400, "File does not exist"};
    if (rel.find('\0') != std::string_view::npos) return std::unexpected(missing);
    std::error_code ec;
    // The request has at least one part, so size() - 1 cannot wrap. Links in the folder part are
    // followed; the last name is left alone.
    auto parent = fs::canonical(assemble(components, components.parts.size() - 1), ec);
    if (ec) return std::unexpected(missing);
    auto target = parent / std::string(components.parts.back());
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) return std::unexpected(missing);
    // Has to come before the containment check: with project "/srv/app", "../app" has the parent
    // "/srv", which is outside, yet it names the project folder itself.
    if (target == *root) return ResolvedPath{*root, *root};
    if (!is_within(parent, *root)) return std::unexpected(outside_root);
    return ResolvedPath{std::move(*root), std::move(target)};
}

bool resolves_within(const fs::path& path, const fs::path& root) {
    std::error_code ec;
    auto canonical = fs::canonical(path, ec);
    return !ec && is_within(canonical, root);
}

std::expected<ResolvedPath, FileError> resolve_new_path(std::string_view project, std::string_view rel) {
    auto joined = join_request_path(project, rel);
    auto root = canonical_root(project);
    if (!root) return std::unexpected(root.error());
    auto components = split(joined.native());
    // Guards the size() - 1 below, as a joined path of "/" leaves no parts.
    if (components.parts.empty()) return std::unexpected(FileError{400, "Invalid path"});
    if (rel.find('\0') != std::string_view::npos) return std::unexpected(FileError{400, "Invalid file name"});
    std::error_code ec;
    auto parent = fs::canonical(assemble(components, components.parts.size() - 1), ec);
    if (ec) return std::unexpected(FileError{400, "Parent directory does not exist"});
    if (!is_within(parent, *root)) return std::unexpected(outside_root);
    auto name = components.parts.back();
    // "a/.." gets this far when folder a exists, since its parent is a itself; appending ".."
    // would lead back out of the folder just checked.
    if (name == "..") return std::unexpected(FileError{400, "Invalid file name"});
    return ResolvedPath{std::move(*root), parent / std::string(name)};
}

}  // namespace kestrova::files
