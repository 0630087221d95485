#include "watch/file_change.hpp"

#include <nlohmann/json.hpp>

namespace kestrova::watch {

using ordered_json = nlohmann::ordered_json;

ordered_json to_json(const EntryChange& change) {
    ordered_json out{{"path", change.path},
                     {"parentDir", change.parentDir},
                     {"name", change.name},
                     {"kind", change.kind == ChangeKind::created ? "created" : "deleted"},
                     {"isDir", change.isDir}};
    if (change.size) out["size"] = *change.size;
    if (change.hasChildren) out["hasChildren"] = *change.hasChildren;
    return out;
}

ordered_json to_json(const FileWatchMessage& message) {
    if (const auto* warning = std::get_if<WatchWarning>(&message)) {
        return {{"type", "watch_warning"}, {"data", {{"message", warning->message}}}};
    }
    const auto& batch = std::get<ChangeBatch>(message);
    auto changes = ordered_json::array();
    for (const auto& change : batch.changes) changes.push_back(to_json(change));
    ordered_json data{{"changes", std::move(changes)},
                      {"affected_dirs", batch.affected_dirs},
                      {"modified_paths", batch.modified_paths}};
    return {{"type", "entries_changed"}, {"data", std::move(data)}};
}

}  // namespace kestrova::watch
