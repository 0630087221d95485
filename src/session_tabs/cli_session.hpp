#pragma once

#include <optional>
#include <string>
#include <string_view>

// Agent command-line programs started in session tabs.
namespace kestrova::session_tabs {

// A CLI kind is a bare program name: [A-Za-z0-9._-]+, not "." or "..".
// Anything else could read as a path, an option or an environment assignment
// once the terminal splits its command text into words.
bool is_cli_type(std::string_view cli_type);

// The command text that replaces the kind's default program: the configured
// command of "auggie" or "claude", and with `fork` that text (or the kind
// itself) followed by " --resume --fork-session".
std::optional<std::string> cli_command_override(const std::string& cli_type, bool fork,
                                                const std::optional<std::string>& auggie_command,
                                                const std::optional<std::string>& claude_command);

}  // namespace kestrova::session_tabs
