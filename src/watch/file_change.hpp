#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrova::watch {

enum class ChangeKind { created, deleted };

// One created or deleted entry of a project, as the file tree draws it.
struct EntryChange {
    std::string path;       // project-relative, '/'-separated
    std::string parentDir;  // "" for an entry at the top
    std::string name;
    ChangeKind kind = ChangeKind::created;
    bool isDir = false;
    std::optional<std::uint64_t> size;  // created files only
    std::optional<bool> hasChildren;    // created folders only
};

struct ChangeBatch {
    std::vector<EntryChange> changes;
    std::vector<std::string> affected_dirs;   // folders to list again; "" is the project folder
    std::vector<std::string> modified_paths;  // files whose content changed

    bool empty() const { return changes.empty() && affected_dirs.empty() && modified_paths.empty(); }
};

struct WatchWarning {
    std::string message;
};

// What a project's watcher tells its subscribers.
using FileWatchMessage = std::variant<WatchWarning, ChangeBatch>;

// {"type":"watch_warning","data":{"message":..}} or
// {"type":"entries_changed","data":{"changes":[..],"affected_dirs":[..],"modified_paths":[..]}}
nlohmann::ordered_json to_json(const FileWatchMessage& message);
nlohmann::ordered_json to_json(const EntryChange& change);

}  // namespace kestrova::watch
