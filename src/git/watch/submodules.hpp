#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Which submodules a project's git watcher follows, found once when the
// watcher starts.
namespace kestrova::git_watcher {

// One initialized submodule and the folders through which the watcher
// recognises its changes.
struct SubmoduleWatch {
    std::string path;               // as the ".gitmodules" path line gives it
    std::string module_path;        // its git directory below the project's "modules" folder, '/'-separated
    std::filesystem::path git_dir;  // its git directory, or the common one it names

    bool operator==(const SubmoduleWatch&) const = default;
};

// Fixed for the life of a watcher, so it is shared without a lock.
using WatchedSubmodules = std::shared_ptr<const std::vector<SubmoduleWatch>>;

// The initialized submodules of ".gitmodules" in file order. Never fails: a
// missing or unreadable file gives none, and a section without a quoted name
// or a path line, a path that could leave the project, an uninitialized
// submodule or unresolvable folders leave that submodule out. Blocking.
std::vector<SubmoduleWatch> discover_submodules(const std::filesystem::path& project_path);

// The folders of one submodule; nothing when it is not initialized or its
// folders cannot be resolved. Blocking.
std::optional<SubmoduleWatch> resolve_watch_dirs(const std::filesystem::path& project_path,
                                                 const std::string& submodule_path);

}  // namespace kestrova::git_watcher
