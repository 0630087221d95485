/*
 * Looks up a project's folder in the settings for route handlers, in two forms that differ only in
 * how they report a failed lookup.
 */
#include "routes/project_folder.hpp"

#include "settings/handle.hpp"
#include "settings/store.hpp"

namespace kestrova::routes {

Task<std::optional<std::string>> project_folder(std::shared_ptr<settings::SettingsHandle> settings, std::string id) {
    auto path = co_await settings::get_project_path(*settings, std::move(id));
    // The reason for the failure is discarded; callers that must report it use
    // project_folder_or_answer.
    if (!path) co_return std::nullopt;
    co_return std::move(*path);
}

Task<std::expected<std::string, http::Response>> project_folder_or_answer(
    std::shared_ptr<settings::SettingsHandle> settings, std::string id) {
    auto path = co_await settings::get_project_path(*settings, std::move(id));
    if (!path) co_return std::unexpected(http::error(path.error().status, path.error().message));
    co_return std::move(*path);
}

}  // namespace kestrova::routes
