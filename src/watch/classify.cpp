/*
 * Sorts a batch of watch events into three lists: entries created or deleted, folders to reload
 * and files whose content changed. Events only tell which paths to look at; whether an entry now
 * exists, and its kind and size, is read from disk once the whole batch has been gone through.
 * Paths are relative to the root, and the empty string stands for the root itself.
 */
#include "watch/classify.hpp"

#include <algorithm>
#include <map>
#include <system_error>

#include "ignore/gitignore.hpp"
#include "watch/path_rules.hpp"

namespace kestrova::watch {

namespace fs = std::filesystem;

namespace {

// The slash keeps out names that merely end alike, such as "a/my.gitignore".
bool is_ignore_file(std::string_view rel) { return rel == ".gitignore" || rel.ends_with("/.gitignore"); }

// "a/b/c.txt" gives "a/b"; "c.txt" gives the empty string, the root.
std::string parent_of(std::string_view rel) {
    auto slash = rel.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(rel.substr(0, slash));
}

// A created folder is worth expanding when it holds anything besides the
// folders that are never shown.
bool folder_has_children(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // An error ends the walk, so a folder that cannot be read counts as having no children.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_directory(type_ec)) return true;
        auto name = it->path().filename().native();
        if (std::ranges::find(ignored_dirs, name) == ignored_dirs.end()) return true;
    }
    return false;
}

// The event's own kind plays no part: a file created and removed within one batch is reported as
// deleted.
EntryChange describe(const std::string& rel, const fs::path& abs) {
    EntryChange change;
    change.path = rel;
    change.parentDir = parent_of(rel);
    auto slash = rel.rfind('/');
    change.name = slash == std::string::npos ? rel : rel.substr(slash + 1);
    std::error_code ec;
    auto status = fs::status(abs, ec);
    if (ec || !fs::exists(status)) {
        change.kind = ChangeKind::deleted;
        return change;
    }
    change.kind = ChangeKind::created;
    if (fs::is_directory(status)) {
        change.isDir = true;
        change.hasChildren = folder_has_children(abs);
    } else {
        auto size = fs::file_size(abs, ec);
        // If the size cannot be read, the field keeps its default.
        if (!ec) change.size = size;
    }
    return change;
}

}  // namespace

ChangeBatch classify_events(const std::vector<WatchEvent>& events, const fs::path& root) {
    auto matcher = ignore::build_gitignore_matcher(root, root);
    std::map<std::string, fs::path> changed;  // sorted by bytes, one entry per path
    std::vector<std::string> affected;
    std::vector<std::string> modified;

    for (const auto& event : events) {
        for (const auto& path : event.paths) {
            auto rel = relative_text(path, root);
            if (!rel) continue;
            bool structural = event.kind == EventKind::create || event.kind == EventKind::remove ||
                              event.kind == EventKind::rename;
            // Comes before the ignore checks, so a rescan always marks its path for a reload.
            if (event.kind == EventKind::rescan) {
                affected.push_back(*rel);
                continue;
            }
            // The root has no entry of its own in the tree, so a structural change to it becomes a
            // reload of the top folder.
            if (rel->empty()) {
                if (structural) affected.emplace_back();
                continue;
            }
            if (is_ignore_file(*rel)) {
                // New rules can show or hide entries that have no event of their own, hence the
                // reload of the whole folder. Ignore files inside ignored folders do not count.
                if (!is_ignored_path(*rel)) affected.push_back(parent_of(*rel));
                continue;
            }
            if (!structural && event.kind != EventKind::modify_data) continue;
            if (is_ignored_path(*rel) || is_gitignored(matcher, path, *rel)) continue;
            if (structural) {
                // Several structural events on one path leave one entry, since describe() looks at
                // the disk only once.
                changed.try_emplace(*rel, path);
            } else {
                modified.push_back(*rel);
            }
        }
    }

    ChangeBatch batch;
    for (const auto& [rel, abs] : changed) batch.changes.push_back(describe(rel, abs));
    batch.affected_dirs = collapse_dirs(std::move(affected));
    // std::unique drops only neighbouring repeats, so the sort must come first.
    std::sort(modified.begin(), modified.end());
    modified.erase(std::unique(modified.begin(), modified.end()), modified.end());
    batch.modified_paths = std::move(modified);
    return batch;
}

}  // namespace kestrova::watch
