/*
 * Adapts the server context to route functions that take callables instead of managers: terminal
 * operations for installing the CLI, and a settings reader for the registry listing.
 */
#include "routes/acp/acp.hpp"
#include "routes/acp/cli_tool.hpp"
#include "routes/acp/registry_list.hpp"
#include "settings/handle.hpp"
#include "settings/store.hpp"
#include "terminal/command_path.hpp"
#include "terminal/terminal_manager.hpp"

namespace kestrova::routes::acp {

Task<http::Response> cli_status(const AcpContext&, http::Request&) { co_return co_await cli::cli_status(); }

Task<http::Response> install_cli(const AcpContext& ctx, http::Request&) {
    auto terminals = ctx.terminals;
    // This lambda is a coroutine, so its body reaches terminals through the closure. The closure
    // is moved into commands and must outlive the tasks it starts.
    auto spawn = [terminals](
                     std::string program,
                     std::vector<std::string> args) -> Task<std::expected<std::string, terminal::TerminalError>> {
        co_return co_await terminals->spawn_command_terminal(std::move(program), std::move(args));
    };
    auto wait = [terminals](std::string id) { return terminals->wait_for_exit(std::move(id)); };
    cli::CommandTerminals commands{std::move(spawn), std::move(wait), terminal::clear_command_path_cache};
    co_return co_await cli::install_cli(std::move(commands));
}

Task<http::Response> list_registry(const AcpContext& ctx, http::Request&) {
    auto settings = ctx.settings;
    std::function<Task<std::vector<kestrova::registry::InstalledAgent>>()> installed =
        [settings]() -> Task<std::vector<kestrova::registry::InstalledAgent>> {
        auto doc = co_await settings->read();
        // The listing still goes out when doc tests false, just with no agent counted as
        // installed.
        if (!doc) co_return std::vector<kestrova::registry::InstalledAgent>{};
        co_return registry::installed_agents(doc->agents);
    };
    // Moving the callback hands its closure to the callee's frame, which keeps the captured
    // settings handle alive while the callback's coroutine runs.
    co_return co_await registry::list_registry(*ctx.registry_cache, std::move(installed));
}

}  // namespace kestrova::routes::acp
