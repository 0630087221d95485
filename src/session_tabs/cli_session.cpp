/*
 * Checks the name of a CLI kind and builds the command text for it; an empty result means there is
 * no override.
 */
#include "session_tabs/cli_session.hpp"

#include <algorithm>

namespace kestrova::session_tabs {

bool is_cli_type(std::string_view cli_type) {
    // all_of is true for an empty text, so that is refused first. The two dot names consist of
    // allowed characters and need their own test.
    if (cli_type.empty() || cli_type == "." || cli_type == "..") return false;
    return std::all_of(cli_type.begin(), cli_type.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

std::optional<std::string> cli_command_override(const std::string& cli_type, bool fork,
                                                const std::optional<std::string>& auggie_command,
                                                const std::optional<std::string>& claude_command) {
    std::optional<std::string> command;
    if (cli_type == "auggie") command = auggie_command;
    if (cli_type == "claude") command = claude_command;
    // With no configured command, kind "claude" and fork give "claude --resume --fork-session".
    if (fork) command = command.value_or(cli_type) + " --resume --fork-session";
    return command;
}

}  // namespace kestrova::session_tabs
