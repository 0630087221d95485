#include "routes/terminals_settings.hpp"

#include "app/app_state.hpp"

namespace kestrova::routes::terminals {

Task<TerminalSettings> read_terminal_settings(const AppState&) { co_return TerminalSettings{}; }

Task<std::optional<std::string>> project_path(const AppState&, std::string) { co_return std::nullopt; }

}  // namespace kestrova::routes::terminals
