/*
 * Lists one folder of a project, folders before files, and marks entries with their status or as
 * ignored. list_dir_blocking first resolves the folder and checks that it lies inside the project,
 * then reads it once, taking the kind of each entry from entry_kind and its mark from the status
 * map or the ignore matcher. Whether the folder itself is ignored is settled before the loop and
 * handed down to its entries. Status lookups use the relative text that relative_text makes.
 */
#include "files/tree_listing.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "files/resolve.hpp"
#include "ignore/gitignore.hpp"
#include "platform/dir_handle.hpp"
#include "util/os_error.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8.hpp"

namespace kestrova::files {

namespace fs = std::filesystem;

namespace {

enum class Kind { dir, file, none };

// What an entry is, links judged by their targets (a dangling link is neither).
Kind entry_kind(const fs::path& path, unsigned char d_type) {
    struct stat st {};
    if (d_type == DT_DIR) return Kind::dir;
    // A device, FIFO or socket counts as a file here; only links and unknown types cost a system
    // call.
    if (d_type != DT_LNK && d_type != DT_UNKNOWN) return Kind::file;
    // Some file systems do not fill in d_type, so the type is looked up; a link goes on to the
    // stat below.
    if (d_type == DT_UNKNOWN) {
        if (::lstat(path.c_str(), &st) != 0) return Kind::none;
        if (!S_ISLNK(st.st_mode)) return S_ISDIR(st.st_mode) ? Kind::dir : Kind::file;
    }
    if (::stat(path.c_str(), &st) != 0) return Kind::none;
    return S_ISDIR(st.st_mode) ? Kind::dir : Kind::file;
}

// True at the first entry that is not a folder named ".git".
bool has_children(const fs::path& dir) {
    platform::DirHandle handle(::opendir(dir.c_str()));
    if (!handle) return false;
    while (auto* entry = ::readdir(handle.get())) {
        if (platform::is_dot_name(entry->d_name)) continue;
        // entry_kind follows links, so a link named ".git" that leads to a folder is passed over
        // as well, while a plain file of that name counts as a child.
        if (std::string_view(entry->d_name) == ".git" && entry_kind(dir / entry->d_name, entry->d_type) == Kind::dir)
            continue;
        return true;
    }
    return false;
}

// With root "/p", "/p/src/a" gives "src/a", "/p" gives an empty text, and "/p2/a" stays whole
// because no "/" follows the prefix. The root "/" already ends in its separator, so nothing more
// is cut.
std::string relative_text(const fs::path& path, const fs::path& root) {
    const auto& full = path.native();
    const auto& prefix = root.native();
    std::string rel;
    if (full.size() > prefix.size() && full.starts_with(prefix) &&
        (prefix.ends_with('/') || full[prefix.size()] == '/'))
        rel = full.substr(prefix.size() + (prefix.ends_with('/') ? 0 : 1));
    else if (full != prefix)
        rel = full;
    rel = utf8::to_lossy(rel);
    std::replace(rel.begin(), rel.end(), '\\', '/');
    return rel;
}

// Starts with the folder itself and goes up: "a/b/c", then "a/b", then "a". One ignored level is
// enough; the project folder, an empty rel, never counts as ignored.
bool parent_ignored(const std::string& rel, const std::optional<StatusMap>& status, const ignore::Gitignore& matcher) {
    if (rel.empty()) return false;
    std::string_view path = rel;
    for (;;) {
        if (status) {
            auto it = status->find(std::string(path));
            if (it != status->end() && it->second == "!") return true;
        }
        if (!matcher.empty() && matcher.match_relative(path, true) == ignore::Verdict::ignore) return true;
        auto slash = path.rfind('/');
        if (slash == std::string_view::npos) return false;
        path = path.substr(0, slash);
    }
}

void sort_by_lower_name(std::vector<FileEntry>& entries) {
    std::vector<std::pair<std::string, FileEntry>> keyed;
    keyed.reserve(entries.size());
    // std::move is only a cast here, and the key is finished before emplace_back builds the pair,
    // so e.name is still whole when it is read.
    for (auto& e : entries) keyed.emplace_back(text::to_lower(e.name), std::move(e));
    // Stable, so names that differ only in case, such as README and readme, keep their listing
    // order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    entries.clear();
    for (auto& [key, e] : keyed) entries.push_back(std::move(e));
}

}  // namespace

std::expected<std::vector<FileEntry>, FileError> list_dir_blocking(std::string_view project,
                                                                   const std::optional<std::string>& query_path,
                                                                   const std::optional<StatusMap>& status) {
    bool has_query = query_path && !query_path->empty();
    auto target = has_query ? join_request_path(project, *query_path) : fs::path(std::string(project));
    auto root = canonical_root(project);
    if (!root) return std::unexpected(root.error());
    std::error_code ec;
    if (has_query && query_path->find('\0') != std::string::npos)
        return std::unexpected(FileError{400, "Path does not exist"});
    auto dir = fs::canonical(target, ec);
    if (ec) return std::unexpected(FileError{400, "Path does not exist"});
    if (!is_within(dir, *root)) return std::unexpected(FileError{400, "Path is outside project root"});
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::unexpected(FileError{400, "Path is not a directory"});

    auto matcher = ignore::build_gitignore_matcher(*root, dir);
    platform::DirHandle handle(::opendir(dir.c_str()));
    if (!handle) {
        // Saved at once, since later calls may change errno.
        int err = errno;
        return std::unexpected(FileError{err == EACCES || err == EPERM ? 403u : 400u, util::os_error_text(err)});
    }
    bool ignored_parent = parent_ignored(relative_text(dir, *root), status, matcher);

    std::vector<FileEntry> dirs, files;
    while (auto* raw = ::readdir(handle.get())) {
        if (platform::is_dot_name(raw->d_name)) continue;
        auto full = dir / raw->d_name;
        auto kind = entry_kind(full, raw->d_type);
        if (kind == Kind::none) continue;
        FileEntry entry;
        entry.name = utf8::to_lossy(raw->d_name);
        entry.is_dir = kind == Kind::dir;
        if (entry.is_dir && entry.name == ".git") continue;
        entry.path = relative_text(full, *root);
        if (status) {
            if (auto it = status->find(entry.path); it != status->end()) entry.git_status = it->second;
        }
        // The status map goes first: an entry it lists keeps that status even inside an ignored
        // folder.
        if (!entry.git_status &&
            (ignored_parent || (!matcher.empty() && matcher.match(full, entry.is_dir) == ignore::Verdict::ignore)))
            entry.git_status = "!";
        if (entry.is_dir) {
            entry.has_children = has_children(full);
            dirs.push_back(std::move(entry));
        } else {
            struct stat own {};
            // lstat gives a link's own size, not that of the file it leads to.
            if (::lstat(full.c_str(), &own) == 0) entry.size = static_cast<std::uint64_t>(own.st_size);
            files.push_back(std::move(entry));
        }
    }
    sort_by_lower_name(dirs);
    sort_by_lower_name(files);
    for (auto& f : files) dirs.push_back(std::move(f));
    return dirs;
}

}  // namespace kestrova::files
