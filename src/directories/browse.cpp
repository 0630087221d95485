/*
 * Reads the file system to list a folder, find the home folder, complete a typed path and check
 * one, keeping no state between calls. Listing and completion each walk a single folder level,
 * sort by lower-cased name and build every entry's path from the folder text they were given, not
 * from a canonical path. Listing reports a failure as an HTTP status with a text, while completion
 * and checking turn it into an empty or invalid answer.
 */
#include "directories/browse.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "directories/folder_scan.hpp"
#include "record/engine.hpp"
#include "util/os_error.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8.hpp"

KESTROVA_RECORD_WRITER(kestrova::directories::PathCheck)

namespace kestrova::directories {

namespace fs = std::filesystem;

namespace {

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The NUL test comes first because a system call would stop at the NUL and judge a shorter path.
// Links are followed, so a link to a folder passes; an error counts as no folder.
bool is_folder(std::string_view path) {
    std::error_code ec;
    return !has_nul(path) && fs::is_directory(fs::path(path), ec);
}

}  // namespace

std::vector<DirectoryEntry> list_drives() {
    return {DirectoryEntry{.name = "/", .path = "/", .has_children = has_subfolder("/"), .is_dir = true}};
}

std::expected<std::vector<DirectoryEntry>, DirectoryError> list_directory(const std::optional<std::string>& path,
                                                                          bool include_files) {
    if (!path) return list_drives();
    if (!is_folder(*path)) return std::unexpected(DirectoryError{400, "Path does not exist or is not a directory"});

    std::error_code ec;
    fs::directory_iterator it(fs::path(*path), ec);
    if (ec) {
        unsigned status = ec == std::errc::permission_denied ? 403 : 400;
        return std::unexpected(DirectoryError{status, util::os_error_text(ec.value())});
    }
    std::vector<DirectoryEntry> folders;
    std::vector<DirectoryEntry> files;
    // A read error part way ends the walk, and the entries gathered so far are still returned.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = text::path_text(it->path().filename());
        if (name.starts_with('.')) continue;
        DirectoryEntry entry{.name = name, .path = join_path_text(*path, name)};
        // A link to a folder is not a real folder, so it is grouped with the files and shows only
        // with include_files, although its path can itself be listed.
        if (is_real_folder(*it)) {
            entry.has_children = has_subfolder(it->path());
            entry.is_dir = true;
            entry.is_git_repo = holds_git_entry(it->path());
            folders.push_back(std::move(entry));
        } else if (include_files) {
            files.push_back(std::move(entry));
        }
    }
    sort_by_folded_name(folders);
    sort_by_folded_name(files);
    folders.insert(folders.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
    return folders;
}

std::string home_directory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when it has no fixed limit, hence the fallback size. The strings of the
    // record point into this buffer, so it must live until the return has copied pw_dir.
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd record{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry; only the null left in found tells that
    // case.
    if (::getpwuid_r(::getuid(), &record, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return "/home";
}

std::vector<DirectoryEntry> complete_path(std::string_view prefix) {
    std::string folder;
    std::string filter;
    if (prefix.empty()) {
        folder = "/";
    } else if (prefix.ends_with('/')) {
        folder = prefix;
    } else {
        // Trailing "/." parts go first, so "/srv/data/." completes like "/srv/data": folder
        // "/srv", filter "data". The size test keeps a bare "/." from shrinking to nothing.
        std::string_view trimmed = prefix;
        while (trimmed.ends_with("/.") && trimmed.size() > 2) trimmed.remove_suffix(2);
        auto slash = trimmed.rfind('/');
        std::string_view last = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
        if (slash == std::string_view::npos) {
            return {};  // a relative name without a folder to read
        }
        folder = slash == 0 ? "/" : std::string(trimmed.substr(0, slash));
        // For ".." the filter stays empty, and an empty filter lets every real folder through.
        if (last != "..") filter = text::to_lower(last);
    }
    if (has_nul(folder)) return {};

    std::vector<DirectoryEntry> suggestions;
    std::error_code ec;
    fs::directory_iterator it(fs::path(folder), ec);
    if (ec) return suggestions;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (!is_real_folder(*it)) continue;
        std::string name = text::path_text(it->path().filename());
        if (!filter.empty() && !text::to_lower(name).starts_with(filter)) continue;
        suggestions.push_back(DirectoryEntry{.name = name, .path = join_path_text(folder, name), .is_dir = true});
    }
    sort_by_folded_name(suggestions);
    return suggestions;
}

PathCheck validate_path(std::string_view path) {
    PathCheck check;
    if (!is_folder(path)) return check;
    check.valid = true;
    std::string_view rest = path;
    // Strips slashes and "." parts from the end until neither is left: "/srv/data/./" becomes
    // "/srv/data/.", then "/srv/data/", then "/srv/data", which gives the name "data". For "/"
    // nothing remains, so the path is valid but has no name.
    while (true) {
        while (rest.ends_with('/')) rest.remove_suffix(1);
        if (rest.ends_with("/.") || rest == ".") {
            rest.remove_suffix(1);
            continue;
        }
        break;
    }
    auto slash = rest.rfind('/');
    std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    if (!last.empty() && last != "..") check.name = utf8::to_lossy(last);
    return check;
}

}  // namespace kestrova::directories
