/*
 * Answers a project's slash commands as JSON, or 404 without a folder.
 */
#include "routes/commands.hpp"

#include "agents/slash_commands.hpp"
#include "platform/config_dir.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::routes::commands {

Task<http::Response> list_commands(std::optional<std::string> project) {
    if (!project) co_return http::error(404, "Project not found");
    // The closure owns a copy of the folder, as it runs on the blocking pool while this coroutine
    // is suspended.
    auto discover = [folder = *project]() noexcept {
        return agents::slash_commands_json(agents::discover_slash_commands(folder, platform::home_dir_or_root()));
    };
    co_return http::json_text(200, co_await util::run_blocking(std::move(discover)));
}

}  // namespace kestrova::routes::commands
