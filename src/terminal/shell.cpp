/*
 * Picks the program for a terminal: a configured shell is passed on as given, without a search,
 * while the default is found by trying candidates in order.
 */
#include "terminal/shell.hpp"

#include "platform/shell.hpp"
#include "terminal/command_path.hpp"
#include "terminal/environment.hpp"
#include "util/logger.hpp"

namespace kestrova::terminal {

ShellCommand detect_default_shell() {
    for (const auto& candidate : {environment_value("SHELL"), std::optional(platform::password_database_shell())}) {
        // An unset or empty SHELL is skipped, so the password database gets its turn.
        if (!candidate || candidate->empty()) continue;
        if (auto program = find_in_path(*candidate)) {
            logging::get("kestrova::terminal")->info("[shell] detected shell: " + *program);
            return {*program, {}};
        }
    }
    // /bin/sh is the last resort and is answered without being looked for.
    const std::string fallback = find_in_path("/bin/bash") ? "/bin/bash" : "/bin/sh";
    logging::get("kestrova::terminal")->info("[shell] fallback to " + fallback);
    return {fallback, {}};
}

ShellCommand choose_shell(const std::optional<std::string>& shell,
                          const std::optional<std::vector<std::string>>& args) {
    if (shell) return {*shell, args.value_or(std::vector<std::string>{})};
    // Arguments given without a shell are ignored, since they belong to no known program.
    return detect_default_shell();
}

}  // namespace kestrova::terminal
