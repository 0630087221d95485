/*
 * Builds settings records with fixed timestamps and titles, so a test names only the ids, paths
 * and order it cares about. A session belongs to a project through the id passed as project_id;
 * nothing here checks that such a project exists.
 */
#pragma once

#include <nlohmann/json.hpp>

#include "settings/store.hpp"
#include "support/io_threads.hpp"
#include "support/test_app.hpp"

namespace kestrova::test {

using nlohmann::ordered_json;

inline settings::SettingsProject project(std::string id, std::string path, std::string name = "Project") {
    settings::SettingsProject p;
    p.id = std::move(id);
    p.path = std::move(path);
    p.name = std::move(name);
    p.createdAt = "2024-01-01 00:00:00";
    p.lastOpened = p.createdAt;
    return p;
}

inline settings::SettingsSession session(std::string id, std::string project_id, std::int32_t order = 0) {
    settings::SettingsSession s;
    s.id = std::move(id);
    s.projectId = std::move(project_id);
    s.title = "Tab";
    s.tabOrder = order;
    s.createdAt = "2024-01-01 00:00:00";
    s.updatedAt = s.createdAt;
    return s;
}

// Makes every later save of the fixture's settings fail: its folder becomes a file.
inline void break_settings_saves(TestApp& app) {
    // The folder has to go first, because a path that is a directory cannot be opened as a file.
    std::filesystem::remove_all(app.config_dir());
    write_file(app.config_dir(), "not a folder");
}

// ordered_json iterates in insertion order, so the result shows key order too.
inline std::vector<std::string> keys_of(const ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : object.items()) keys.push_back(k);
    return keys;
}

}  // namespace kestrova::test
