#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Walks a project folder the way a git-aware tool does: hidden entries
// included, links not followed, ".ignore" files always honoured, and with git
// rules on, inside a git repository, ".gitignore" files, the repository's
// exclude file and the user's global excludes file. Ignore files of the
// folders above the walked folder count too. Deeper files win over shallower
// ones; ".ignore" rules win over git's.
namespace kestrova::files {

struct WalkOptions {
    bool git_rules = true;
    // Leave out every entry named ".git", files too (not only real folders).
    bool skip_any_git_entry = false;
};

struct WalkEntry {
    std::string_view rel;  // '/'-separated, relative to the walked folder, raw bytes
    const std::filesystem::path& full;
    bool is_link = false;
    bool is_dir = false;  // a real folder (links never count)
};

// Calls `visit` for every entry below `root` that no rule ignores, in walk
// order (depth first, folders in listing order). Unreadable folders and
// entries are passed over.
void walk_project(const std::filesystem::path& root, const WalkOptions& options,
                  const std::function<void(const WalkEntry&)>& visit);

struct PathLists {
    std::vector<std::string> files;  // everything that is not a real folder, links included
    std::vector<std::string> dirs;
};

// The relative path texts of the walk (lossy UTF-8, "\" turned into "/"), in walk order.
PathLists walk_project_paths(const std::filesystem::path& root, bool git_rules);

// Every file below `dir` at any depth, following links (a folder reached again
// on the current path, as through a link cycle, is not entered twice);
// folders named ".git" are neither listed nor entered. Paths are relative to
// `base` (the full path when outside it), in listing order.
std::vector<std::string> collect_all_files(const std::filesystem::path& dir, const std::filesystem::path& base);

}  // namespace kestrova::files
