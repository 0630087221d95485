#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace kestrova::app {

// The parsed command line.
struct Cli {
    std::string host = "0.0.0.0";
    std::uint16_t port = 3100;
    bool reset_auth = false;
    bool no_open = false;
    bool install_service = false;
    bool uninstall_service = false;
};

// The process ends instead of starting: help, version or a parse error.
struct CliExit {
    std::string text;
    bool to_stderr = false;
    int code = 0;
};

using CliOutcome = std::variant<Cli, CliExit>;

// The command definition. KESTROVA_HOST and KESTROVA_PORT are read when it is
// built, so build it after the environment file has been loaded.
class CliCommand {
public:
    CliCommand();
    CliCommand(CliCommand&&) noexcept;
    CliCommand& operator=(CliCommand&&) noexcept;
    ~CliCommand();

    std::string help() const;
    // `args` excludes the program name. Parses once; build a new command to parse again.
    CliOutcome parse(std::span<const std::string> args);

private:
    friend CliCommand build_cli_command();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

CliCommand build_cli_command();

// Builds the definition and parses the process's arguments.
CliOutcome parse_command_line(int argc, const char* const* argv);

}  // namespace kestrova::app
