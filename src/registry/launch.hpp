#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "registry/document.hpp"

namespace kestrova::registry {

// How to start a registry agent through a package runner.
struct LaunchCommand {
    std::string program;  // "npx" or "uvx", found on the search path by whoever starts it
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    friend bool operator==(const LaunchCommand&, const LaunchCommand&) = default;
};

// npx (preferred) or uvx; none for agents published only as binaries, which
// the server never downloads or runs. Every text stays one argument as given.
std::optional<LaunchCommand> distribution_command(const RegistryAgent& agent);

}  // namespace kestrova::registry
