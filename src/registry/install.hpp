#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registry/document.hpp"
#include "registry/launch.hpp"
#include "settings/agent.hpp"
#include "util/awaitable.hpp"

// Agents of the public registry as agent definitions, and the fetch of their
// package ahead of the first session.
namespace kestrova::registry {

// A package text the package runners can only take as a package: not empty,
// no white space or control character, not starting with "-" (an option).
// The registry is outside input, and its package becomes an argument of npx
// or uvx both here and when the agent is started.
bool is_package_name(std::string_view package);

// The definition an install adds: "registry:<id>", launch mode "acp", the
// launch command of the registry, the registry's id and version.
settings::AgentEntry registry_entry(const registry::RegistryAgent& agent, const registry::LaunchCommand& launch);

// The package run of the prefetch: npx "-y" <package>, or uvx <package>
// "--version"; the distribution's own arguments and environment play no part.
struct PrefetchCommand {
    std::string label;  // "npx" or "uvx"
    std::string package;
    std::string program;
    std::vector<std::string> args;
    std::string line() const;  // for the log
};
std::optional<PrefetchCommand> prefetch_command(const registry::RegistryAgent& agent);

enum class PrefetchStatus { ok, failed, timeout };
std::string_view prefetch_status_name(PrefetchStatus status);  // "ok", "failed", "timeout"

struct PrefetchOptions {
    std::chrono::milliseconds limit{60000};
    // Where the "[registry] prefetch ..." lines go; the process logger when unset.
    std::function<void(const std::string&)> log;
};

// Runs the package once (argument vector, no shell, standard streams on
// /dev/null, its own process group) and waits for it within the limit; at the
// limit its whole group is ended. Never fails otherwise: every failure is
// logged and answered as `failed`.
Task<PrefetchStatus> prefetch_package(PrefetchCommand command, PrefetchOptions options);
// An overload, not a defaulted argument: g++ 12 destroys a default aggregate
// built inside the caller's co_await twice.
Task<PrefetchStatus> prefetch_package(PrefetchCommand command);

}  // namespace kestrova::registry
