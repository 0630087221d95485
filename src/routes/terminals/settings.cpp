/*
 * Reads the settings document once through its handle and copies out the terminal's part of it.
 */
#include "routes/terminals/settings.hpp"

#include "settings/app_settings.hpp"
#include "settings/handle.hpp"

namespace kestrova::routes::terminals {

Task<TerminalSettings> read_terminal_settings(std::shared_ptr<kestrova::settings::SettingsHandle> settings) {
    auto doc = co_await settings->read();
    // A failed read is not reported: the caller gets no shell, no arguments and default delays.
    if (!doc) co_return TerminalSettings{};
    using std::chrono::milliseconds;
    co_return TerminalSettings{
        doc->terminalShell,
        doc->terminalShellArgs,
        {milliseconds(doc->slashCommandDelayMs), milliseconds(doc->tabDelayMs), milliseconds(doc->enterDelayMs)},
    };
}

}  // namespace kestrova::routes::terminals
