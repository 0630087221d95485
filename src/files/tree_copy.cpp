/*
 * Copies an entry by walking down from it: copy_entry looks at what the entry is and hands it to
 * the link, folder or file step, and copy_folder calls copy_entry again for each name it listed.
 * Beside the path being read travels its canonical path, which may_enter compares with the copy
 * being made and with open_, so that links cannot make the walk endless. A folder is recorded
 * after its contents, the order remove_copied needs.
 */
#include "files/tree_copy.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "files/file_error.hpp"
#include "files/regular_file.hpp"
#include "files/resolve.hpp"

namespace kestrova::files {

namespace fs = std::filesystem;

namespace {

class TreeCopy {
public:
    TreeCopy(const fs::path& root, const fs::path& destination, LinkCopy links, std::vector<fs::path>* copied)
        : root_(root), destination_(destination), links_(links), copied_(copied) {}

    // `canonical` is where `from` leads, for the folder checks.
    std::error_code copy_entry(const fs::path& from, const fs::path& canonical, const fs::path& to) {
        struct stat st {};
        if (::lstat(from.c_str(), &st) != 0) return last_error();
        if (S_ISLNK(st.st_mode)) return links_ == LinkCopy::keep ? copy_link(from, to) : copy_link_target(from, to);
        // A folder that may not be entered is left out without an error. Links were dealt with
        // above, so this is a real folder.
        if (S_ISDIR(st.st_mode)) return may_enter(canonical) ? copy_folder(from, canonical, to) : std::error_code{};
        if (!S_ISREG(st.st_mode)) return not_regular_file();
        if (auto ec = copy_regular_file(from, to)) return ec;
        record(from);
        return {};
    }

private:
    std::error_code copy_link(const fs::path& from, const fs::path& to) {
        std::error_code ec;
        auto target = fs::read_symlink(from, ec);
        if (ec) return ec;
        if (::symlink(target.c_str(), to.c_str()) != 0) return last_error();
        record(from);
        return {};
    }

    std::error_code copy_link_target(const fs::path& from, const fs::path& to) {
        std::error_code ec;
        auto target = fs::canonical(from, ec);
        if (ec || !is_within(target, root_)) return {};  // dangling, or leading out of the project
        struct stat st {};
        if (::stat(target.c_str(), &st) != 0) return {};
        // Goes on under the target's real path, so open_ holds the place the link leads to and not
        // the link's own path.
        if (S_ISDIR(st.st_mode)) return may_enter(target) ? copy_folder(target, target, to) : std::error_code{};
        return copy_regular_file(target, to);
    }

    std::error_code copy_folder(const fs::path& from, const fs::path& canonical, const fs::path& to) {
        // Listed before the copy exists, so the copy never lists itself.
        std::vector<fs::path> names;
        std::error_code ec;
        for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename());
        // A failed increment() also ends the loop, so without this check a half-read folder would
        // pass for a complete one.
        if (ec) return ec;
        if (::mkdir(to.c_str(), 0777) != 0) return last_error();
        // Stays pushed when a step below fails, as the error ends the whole copy.
        open_.push_back(canonical);
        for (const auto& name : names)
            if (auto e = copy_entry(from / name, canonical / name, to / name)) return e;
        open_.pop_back();
        record(from);
        return {};
    }

    // Not the copy being made, nor a folder being copied or one that holds it.
    bool may_enter(const fs::path& folder) const {
        if (is_within(folder, destination_)) return false;
        // The folder must not hold an open one: with "/p/a/b" open, "/p/a" and "/p/a/b" are
        // refused, while "/p/a/c" may be entered.
        return std::none_of(open_.begin(), open_.end(), [&](const fs::path& open) { return is_within(open, folder); });
    }

    void record(const fs::path& entry) {
        if (copied_) copied_->push_back(entry);
    }

    const fs::path& root_;
    const fs::path& destination_;
    LinkCopy links_;
    std::vector<fs::path>* copied_;
    std::vector<fs::path> open_;  // canonical folders on the way down
};

}  // namespace

std::error_code copy_tree(const fs::path& source, const fs::path& destination, const fs::path& root, LinkCopy links,
                          std::vector<fs::path>* copied) {
    // The resolvers give a canonical folder joined with the entry's name.
    return TreeCopy(root, destination, links, copied).copy_entry(source, source, destination);
}

// rmdir succeeds only on an empty folder, so each folder has to come after its contents in the
// list. lstat makes a link to a folder count as a link, which is unlinked while its target is left
// alone.
std::error_code remove_copied(const std::vector<fs::path>& copied) {
    for (const auto& entry : copied) {
        struct stat st {};
        if (::lstat(entry.c_str(), &st) != 0) return last_error();
        int removed = S_ISDIR(st.st_mode) ? ::rmdir(entry.c_str()) : ::unlink(entry.c_str());
        if (removed != 0) return last_error();
    }
    return {};
}

}  // namespace kestrova::files
