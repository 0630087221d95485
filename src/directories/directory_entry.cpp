#include "directories/directory_entry.hpp"

#include <nlohmann/json.hpp>

namespace kestrova::directories {

nlohmann::ordered_json to_json(const DirectoryEntry& entry) {
    return {{"name", entry.name},
            {"path", entry.path},
            {"has_children", entry.has_children},
            {"is_dir", entry.is_dir},
            {"is_git_repo", entry.is_git_repo}};
}

nlohmann::ordered_json to_json(const std::vector<DirectoryEntry>& entries) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& entry : entries) out.push_back(to_json(entry));
    return out;
}

}  // namespace kestrova::directories
