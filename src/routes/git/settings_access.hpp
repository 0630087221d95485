#pragma once

#include <expected>
#include <string>

#include "git/watch/loops.hpp"
#include "http/response.hpp"
#include "util/awaitable.hpp"

namespace kestrova {
struct AppState;
}

// What the git routes read from the settings document.
namespace kestrova::routes::git {

// The stored folder of the project `id`, or the lookup's error answer.
Task<std::expected<std::string, http::Response>> project_path(const AppState& state, std::string id);

// `gitPollIntervalSecs`, read when a watcher's poll loop starts.
git_watcher::PollSetting poll_setting(const AppState& state);

}  // namespace kestrova::routes::git
