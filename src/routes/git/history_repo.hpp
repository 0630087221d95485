#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "http/request.hpp"
#include "http/response.hpp"
#include "routes/git/history_context.hpp"
#include "util/awaitable.hpp"

// The first steps of the history routes: the project folder of the path's
// `id`, then the folder git runs in.
namespace kestrova::routes::git {

// The project folder, or the lookup's answer (404 "Project not found").
Task<std::expected<std::filesystem::path, http::Response>> history_project(const GitHistoryContext& ctx,
                                                                         const http::Request& req);

// The project folder, or the registered, initialised submodule inside it (400
// with the resolver's text when it is not).
Task<std::expected<std::filesystem::path, http::Response>> history_workdir(std::filesystem::path project,
                                                                         std::optional<std::string> submodule);

}  // namespace kestrova::routes::git
