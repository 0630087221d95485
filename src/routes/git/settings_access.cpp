#include "routes/git/settings_access.hpp"

#include "app/app_state.hpp"

namespace kestrova::routes::git {

// Until the settings store is part of AppState no project can be found, and
// the poll period is the default one.
Task<std::expected<std::string, http::Response>> project_path(const AppState&, std::string) {
    co_return std::unexpected(http::error(404, "Project not found"));
}

git_watcher::PollSetting poll_setting(const AppState&) {
    return []() -> Task<std::uint64_t> { co_return 3; };
}

}  // namespace kestrova::routes::git
