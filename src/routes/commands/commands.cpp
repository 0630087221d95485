/*
 * Turns the path's project id into a folder and answers that folder's slash commands as JSON, or
 * 404 without one.
 */
#include "routes/commands/commands.hpp"

#include "agents/slash_commands.hpp"
#include "platform/config_dir.hpp"
#include "routes/project_folder.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::routes::commands {

Task<http::Response> list_commands(std::optional<std::string> project) {
    if (!project) co_return http::error(404, "Project not found");
    // Discovery goes to the blocking pool, with its own copy of the folder.
    auto discover = [folder = *project]() noexcept {
        return agents::slash_commands_json(agents::discover_slash_commands(folder, platform::home_dir_or_root()));
    };
    co_return http::json_text(200, co_await util::run_blocking(std::move(discover)));
}

Task<http::Response> list_project_commands(const CommandsContext& ctx, http::Request& req) {
    // A missing id becomes an empty string and goes through the same lookup.
    auto folder = co_await project_folder(ctx.settings, std::string(req.param("id").value_or("")));
    co_return co_await list_commands(std::move(folder));
}

}  // namespace kestrova::routes::commands
