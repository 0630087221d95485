/*
 * Reports on the command-line tools and starts their installer in a terminal. An install works out
 * its command on the blocking pool, opens a terminal for it and answers with the terminal's id
 * without waiting for the command to end. A detached coroutine stays behind to wait for the exit,
 * then clears the lookup cache and adds the local bin folder to the PATH.
 */
#include "routes/acp/cli_tool.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "agents/cli_tools.hpp"
#include "platform/config_dir.hpp"
#include "platform/search_path.hpp"
#include "record/api.hpp"
#include "routes/cli/answers.hpp"
#include "util/blocking_pool.hpp"
#include "util/logger.hpp"

namespace kestrova::routes::cli {

namespace {

// Takes its parameters by value because it runs detached and outlives the request that started it;
// references would dangle.
Task<void> watch_install_exit(std::string id, CommandTerminals terminals) {
    if (!co_await terminals.wait_for_exit(id)) co_return;
    logging::get("kestrova::agents")
        ->info("[cli_install] install terminal " + id + " exited \u2014 clearing command cache");
    if (terminals.clear_command_path_cache) terminals.clear_command_path_cache();
    auto add = []() noexcept { agents::add_local_bin_to_path(platform::home_dir_or_root()); };
    co_await util::run_blocking(std::move(add));
}

}  // namespace

Task<http::Response> cli_status() {
    auto status = []() noexcept {
        return agents::cli_status_json(platform::process_search_path(), platform::home_dir_or_root());
    };
    co_return http::json_text(200, co_await util::run_blocking(std::move(status)));
}

Task<http::Response> install_cli(CommandTerminals terminals) {
    auto prepare = []() noexcept {
        return agents::install_command(platform::process_search_path(), platform::home_dir_or_root());
    };
    auto command = co_await util::run_blocking(std::move(prepare));
    if (!command) co_return http::error(422, command.error().message());
    auto id = co_await terminals.spawn_command_terminal(command->program, command->args);
    if (!id) co_return http::error(500, id.error().message());
    // The id is copied because the answer below still needs it; the terminals are moved because
    // nothing after this uses them.
    asio::co_spawn(co_await asio::this_coro::executor, watch_install_exit(*id, std::move(terminals)), asio::detached);
    const InstallStarted started{*id};
    co_return http::json_text(200, record::to_json_text(started));
}

}  // namespace kestrova::routes::cli
