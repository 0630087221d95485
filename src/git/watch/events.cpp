#include "git/watch/events.hpp"

#include <nlohmann/json.hpp>

namespace kestrova::git_watcher {

namespace {

using Json = nlohmann::ordered_json;

Json typed(const char* type, Json data) {
    Json object = Json::object();
    object["type"] = type;
    object["data"] = std::move(data);
    return object;
}

}  // namespace

Json to_json(const GitWatchEvent& event) {
    return std::visit(
        [](const auto& e) -> Json {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, event::Status>) {
                return typed("status", git::status::to_json(e.status));
            } else if constexpr (std::is_same_v<E, event::Branches>) {
                Json list = Json::array();
                for (const auto& branch : e.branches) list.push_back(git::to_json(branch));
                return typed("branches", std::move(list));
            } else if constexpr (std::is_same_v<E, event::LastCommit>) {
                return typed("last_commit", e.commit ? git::to_json(*e.commit) : Json(nullptr));
            } else if constexpr (std::is_same_v<E, event::SubmoduleStatus>) {
                Json data = Json::object();
                data["path"] = e.path;
                data["status"] = git::status::to_json(e.status);
                return typed("submodule_status", std::move(data));
            } else {
                Json data = Json::object();
                data["message"] = e.message;
                return typed("watch_warning", std::move(data));
            }
        },
        event);
}

}  // namespace kestrova::git_watcher
