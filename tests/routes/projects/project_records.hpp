/*
 * Inline builders give the route tests records that differ only in what each test passes in; the
 * fixed timestamps let a whole JSON answer be compared as text.
 */
#pragma once

// Records and texts the project, search and watch route tests build their
// requests and documents from; the application itself is support/test_app.

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "projects/project_cleanup.hpp"
#include "settings/app_settings.hpp"
#include "settings/handle.hpp"
#include "settings/store.hpp"
#include "support/http_client.hpp"
#include "support/io_threads.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "watch/file_watcher_manager.hpp"

namespace kestrova::test {

// The name is read from p.id, since the id parameter has been moved from by then.
inline settings::SettingsProject project_record(std::string id, std::string path, std::int32_t sort_order = 0) {
    settings::SettingsProject p;
    p.id = std::move(id);
    p.path = std::move(path);
    p.name = p.id;
    p.sortOrder = sort_order;
    p.createdAt = "2024-05-01 08:00:00";
    p.lastOpened = "2024-05-01 08:00:00";
    return p;
}

inline settings::SettingsSession session_record(std::string id, std::string project_id) {
    settings::SettingsSession s;
    s.id = std::move(id);
    s.projectId = std::move(project_id);
    s.title = "tab";
    s.createdAt = "2024-05-01 08:00:00";
    s.updatedAt = "2024-05-01 08:00:00";
    return s;
}

// Parsing throws when the body is not JSON, an empty one included. The ordered type keeps the keys
// as they were sent, so tests can check their order.
inline nlohmann::ordered_json json_of(const HttpResponse& res) { return nlohmann::ordered_json::parse(res.body); }

// A query value with everything but unreserved characters percent-encoded.
inline std::string url_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps bytes above 127 from turning negative, which std::isalnum and the
    // table index both need. A slash, 0x2F, splits into 2 and 15 and becomes %2F.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace kestrova::test
