/*
 * Keeps an inotify watch on each folder of a tree and translates kernel records into path events.
 * Two maps, descriptor to relative path and back, are updated together as folders appear, move or
 * go. Opening sets the first watches; after that each read drains the queue, handles records in
 * order and then settles moves that found no partner. Paths are kept relative to the root, with ""
 * for the root itself, and made absolute only for system calls and events.
 */
#include "watch/inotify_tree.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "util/os_error.hpp"

namespace kestrova::watch {

namespace fs = std::filesystem;

namespace {

// IN_ONLYDIR makes the add fail if a file has taken the folder's place, IN_DONT_FOLLOW keeps
// symbolic links from leading out of the tree, and IN_EXCL_UNLINK ends events for children once
// they are unlinked.
constexpr std::uint32_t event_mask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

std::string join_rel(const std::string& rel, std::string_view name) {
    if (rel.empty()) return std::string(name);
    std::string out = rel;
    out += '/';
    out += name;
    return out;
}

// The slash test keeps siblings apart: "src/a" is under "src", but "src2" is not.
bool under(const std::string& rel, const std::string& folder) {
    return rel == folder || (rel.size() > folder.size() && rel.starts_with(folder) && rel[folder.size()] == '/');
}

}  // namespace

InotifyTree::InotifyTree(int fd, fs::path root, TreeOptions options)
    : fd_(fd), root_(std::move(root)), options_(std::move(options)) {}

std::expected<InotifyTree, WatchError> InotifyTree::open(const fs::path& root, TreeOptions options) {
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return std::unexpected(WatchError{WatchError::Kind::create_failed, util::os_error_text(errno)});
    // The tree owns the descriptor from here on, so the early returns below close it.
    InotifyTree tree(fd, root, std::move(options));
    std::vector<std::string> starts = tree.options_.subfolders;
    // No subfolders means one start, the empty path, which is the root.
    if (starts.empty()) starts.emplace_back();
    for (const auto& start : starts) {
        // Any failure on a start folder fails the open; below a start only running out of watches
        // does.
        if (auto error = tree.watch_folder(start, true)) return std::unexpected(*error);
        if (tree.options_.recursive) {
            if (auto error = tree.add_tree(start, false, nullptr)) return std::unexpected(*error);
        }
    }
    return tree;
}

// The root is never skipped, and an unset skip_dir skips nothing, since calling an empty
// std::function would throw.
bool InotifyTree::skipped(const std::string& rel) const {
    return !rel.empty() && options_.skip_dir && options_.skip_dir(rel);
}

fs::path InotifyTree::absolute(const std::string& rel) const { return rel.empty() ? root_ : root_ / rel; }

std::optional<WatchError> InotifyTree::watch_folder(const std::string& rel, bool report_errors) {
    int wd = ::inotify_add_watch(fd_.get(), absolute(rel).c_str(), event_mask);
    if (wd < 0) {
        // Saved at once, because later calls may overwrite errno.
        int error = errno;
        // Running out of watches is reported wherever it happens; other
        // failures below the root (a folder that vanished or may not be read)
        // only leave that folder unwatched.
        if (report_errors || error == ENOSPC) {
            std::string text = error == ENOSPC ? "inotify watch limit reached: " + util::os_error_text(error)
                                               : util::os_error_text(error);
            return WatchError{WatchError::Kind::watch_failed, text};
        }
        return std::nullopt;
    }
    // A folder deleted and made again under the same name gets a new descriptor. Dropping the old
    // one here means its late IN_IGNORED finds no entry and cannot erase the new mapping.
    if (auto old = wd_by_rel_.find(rel); old != wd_by_rel_.end() && old->second != wd) rel_by_wd_.erase(old->second);
    rel_by_wd_[wd] = rel;
    wd_by_rel_[rel] = wd;
    return std::nullopt;
}

// Walks with an explicit stack, not recursion, so depth is bounded by memory. The top folder
// itself is not watched here; callers do that first. A folder that cannot be listed is passed over
// without an error.
std::optional<WatchError> InotifyTree::add_tree(const std::string& top, bool report_new, std::vector<WatchEvent>* out) {
    std::vector<std::string> folders{top};
    while (!folders.empty()) {
        std::string rel = std::move(folders.back());
        folders.pop_back();
        std::error_code ec;
        fs::directory_iterator it(absolute(rel), ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::string child = join_rel(rel, it->path().filename().native());
            // The link itself is examined, so a symbolic link to a folder is not descended into.
            bool is_dir = it->symlink_status(ec).type() == fs::file_type::directory;
            if (report_new && out) out->push_back(WatchEvent{EventKind::create, {absolute(child)}});
            if (!is_dir || skipped(child)) continue;
            // The watch is set before the folder is listed: an entry made in between may be seen
            // twice, but the other order could miss it.
            if (auto error = watch_folder(child, false)) return error;
            folders.push_back(std::move(child));
        }
    }
    return std::nullopt;
}

void InotifyTree::forget_tree(const std::string& folder, bool remove_watches) {
    for (auto it = wd_by_rel_.begin(); it != wd_by_rel_.end();) {
        if (under(it->first, folder)) {
            // Leads the kernel to queue an IN_IGNORED for this descriptor; with its entry erased
            // below, handle drops that record.
            if (remove_watches) ::inotify_rm_watch(fd_.get(), it->second);
            rel_by_wd_.erase(it->second);
            it = wd_by_rel_.erase(it);
        } else {
            ++it;
        }
    }
}

// A watch follows the folder itself through a move, so its descriptor stays valid and only the
// names change. Renaming "src" to "lib" turns "src/a" into "lib" plus "/a". The new names are
// gathered first, so the map gains no entries while it is being walked.
void InotifyTree::rename_tree(const std::string& from, const std::string& to) {
    std::vector<std::pair<std::string, int>> moved;
    for (auto it = wd_by_rel_.begin(); it != wd_by_rel_.end();) {
        if (under(it->first, from)) {
            moved.emplace_back(to + it->first.substr(from.size()), it->second);
            it = wd_by_rel_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& [rel, wd] : moved) {
        rel_by_wd_[wd] = rel;
        wd_by_rel_[rel] = wd;
    }
}

void InotifyTree::flush_unpaired_moves(std::vector<WatchEvent>& out) {
    // A move whose other half never came left the tree: its folders are gone from view.
    for (const auto& move : moves_) {
        // The watches would otherwise follow the folder to its new place and go on reporting under
        // the old path.
        if (move.is_dir) forget_tree(move.rel, true);
        out.push_back(WatchEvent{EventKind::rename, {absolute(move.rel)}});
    }
    moves_.clear();
}

void InotifyTree::read_events(std::vector<WatchEvent>& out) {
    alignas(inotify_event) char buffer[64 * 1024];
    while (true) {
        ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
        // A signal only interrupts the read, so it is tried again; an empty queue gives EAGAIN and
        // ends the loop.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            auto* raw = reinterpret_cast<const inotify_event*>(buffer + at);
            std::string_view name(raw->len > 0 ? raw->name : "");
            // The kernel pads names with NUL bytes, and len counts the padding, so the text ends
            // at the first NUL.
            name = name.substr(0, name.find('\0'));
            handle(raw->mask, raw->cookie, raw->wd, name, out);
            at += static_cast<ssize_t>(sizeof(inotify_event) + raw->len);
        }
    }
    // Done after the queue is drained, so halves that fell into separate buffers of this call can
    // still pair up.
    flush_unpaired_moves(out);
}

void InotifyTree::handle(std::uint32_t mask, std::uint32_t cookie, int wd, std::string_view name,
                         std::vector<WatchEvent>& out) {
    if (mask & IN_Q_OVERFLOW) {
        out.push_back(WatchEvent{EventKind::rescan, {root_}});
        // Folders made while events were lost have no watch yet.
        if (options_.recursive) {
            for (const auto& start : options_.subfolders.empty() ? std::vector<std::string>{""} : options_.subfolders) {
                // Adding a watch to a folder that already has one returns the same descriptor, so
                // repeating the walk gives no folder a second watch.
                add_tree(start, false, nullptr);
            }
        }
        return;
    }
    auto found = rel_by_wd_.find(wd);
    // Records can still be queued for watches already forgotten.
    if (found == rel_by_wd_.end()) return;
    const std::string folder = found->second;
    if (mask & IN_IGNORED) {
        wd_by_rel_.erase(folder);
        rel_by_wd_.erase(found);
        return;
    }
    if (mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        // A start's parent need not be watched, so its loss is reported here; a folder deeper down
        // is reported through its parent's record.
        bool is_start = folder.empty() || std::find(options_.subfolders.begin(), options_.subfolders.end(), folder) !=
                                              options_.subfolders.end();
        if (is_start) out.push_back(WatchEvent{EventKind::remove, {absolute(folder)}});
        return;
    }
    const std::string rel = join_rel(folder, name);
    const bool is_dir = (mask & IN_ISDIR) != 0;
    const fs::path path = absolute(rel);

    if (mask & IN_CREATE) {
        out.push_back(WatchEvent{EventKind::create, {path}});
        if (is_dir && options_.recursive && !skipped(rel)) {
            watch_folder(rel, false);
            // Entries may have been made inside before the watch existed, so those found now are
            // reported as created.
            add_tree(rel, true, &out);
        }
    } else if (mask & IN_DELETE) {
        out.push_back(WatchEvent{EventKind::remove, {path}});
    } else if (mask & IN_MODIFY) {
        out.push_back(WatchEvent{EventKind::modify_data, {path}});
    } else if (mask & IN_ATTRIB) {
        out.push_back(WatchEvent{EventKind::modify_metadata, {path}});
    } else if (mask & IN_MOVED_FROM) {
        // Held back until the matching IN_MOVED_TO arrives or the read ends, so that a move within
        // the tree becomes one event with both paths.
        moves_.push_back(PendingMove{cookie, rel, is_dir});
    } else if (mask & IN_MOVED_TO) {
        auto from = std::find_if(moves_.begin(), moves_.end(), [&](const auto& m) { return m.cookie == cookie; });
        if (from != moves_.end()) {
            out.push_back(WatchEvent{EventKind::rename, {absolute(from->rel), path}});
            if (is_dir) {
                bool was_watched = wd_by_rel_.contains(from->rel);
                if (skipped(rel)) {
                    // The new name is a skipped one, so everything watched beneath the old name is
                    // let go.
                    forget_tree(from->rel, true);
                } else if (was_watched) {
                    rename_tree(from->rel, rel);
                } else if (options_.recursive) {
                    // The folder had no watch under its old name, for example because that name
                    // was skipped, so its tree is watched afresh.
                    watch_folder(rel, false);
                    add_tree(rel, false, nullptr);
                }
            }
            moves_.erase(from);
        } else {
            // No first half is waiting, so the entry came from outside the watched folders and
            // only its new path is known.
            out.push_back(WatchEvent{EventKind::rename, {path}});
            if (is_dir && options_.recursive && !skipped(rel)) {
                watch_folder(rel, false);
                add_tree(rel, false, nullptr);
            }
        }
    }
}

}  // namespace kestrova::watch
