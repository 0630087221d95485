/*
 * Copies out of the settings what the terminal routes use, so that callers work on their own
 * values and hold no lock.
 */
#include "routes/terminals_settings.hpp"

#include "app/app_state.hpp"
#include "settings/handle.hpp"
#include "settings/store.hpp"

namespace kestrova::routes::terminals {

Task<TerminalSettings> read_terminal_settings(const AppState& state) {
    auto doc = co_await state.settings->read();
    if (!doc) co_return TerminalSettings{};
    using std::chrono::milliseconds;
    // Filled by position: the delays must stay in the order slash command, tab, enter, or they
    // would be swapped without a compile error.
    co_return TerminalSettings{
        doc->terminalShell,
        doc->terminalShellArgs,
        {milliseconds(doc->slashCommandDelayMs), milliseconds(doc->tabDelayMs), milliseconds(doc->enterDelayMs)},
    };
}

Task<std::optional<std::string>> project_path(const AppState& state, std::string id) {
    auto path = co_await settings::get_project_path(*state.settings, std::move(id));
    if (!path) co_return std::nullopt;
    co_return std::move(*path);
}

}  // namespace kestrova::routes::terminals
