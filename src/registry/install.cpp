/*
 * Turns a registry agent into an agent definition and runs its package once so that the runner
 * fetches it early. prefetch_command picks the runner and builds the arguments; prefetch_package
 * spawns that command, waits up to the limit, ends the process group and reduces the outcome to a
 * PrefetchStatus, logging as it goes. Spawning and ending the group go through the blocking pool
 * to keep them off the coroutine's own thread.
 */
#include "registry/install.hpp"

#include <algorithm>

#include "platform/process.hpp"
#include "util/blocking_pool.hpp"
#include "util/logger.hpp"
#include "util/with_timeout.hpp"

namespace kestrova::registry {

namespace {

void log_line(const PrefetchOptions& options, const std::string& line, spdlog::level::level_enum level) {
    if (options.log)
        options.log(line);
    else
        logging::get("kestrova::sessions")->log(level, line);
}

// A process ended by a signal has no exit code, so the signal is tried second: signal 9 gives
// "signal: 9".
std::string exit_text(const platform::ExitStatus& status) {
    if (auto code = status.code()) return "exit code: " + std::to_string(*code);
    if (auto signal = status.signal()) return "signal: " + std::to_string(*signal);
    return "unknown";
}

}  // namespace

bool is_package_name(std::string_view package) {
    if (package.empty() || package.front() == '-') return false;
    return std::none_of(package.begin(), package.end(), [](char c) {
        // Compared as unsigned, since where char is signed the bytes of a UTF-8 sequence (0x80 and
        // up) would be negative and be rejected as control characters.
        auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
    });
}

settings::AgentEntry registry_entry(const registry::RegistryAgent& agent, const registry::LaunchCommand& launch) {
    settings::AgentEntry entry;
    entry.id = "registry:" + agent.id;
    entry.name = agent.name;
    entry.mode = "acp";
    entry.command = launch.program;
    entry.args = launch.args;
    for (const auto& [name, value] : launch.env) entry.env.insert_or_assign(name, value);
    entry.icon = agent.icon;
    entry.builtin = false;
    entry.registryId = agent.id;
    entry.registryVersion = agent.version;
    return entry;
}

// Joins without quoting, so an argument containing a space looks like two; prefetch_package
// therefore starts the process from args, not from this text.
std::string PrefetchCommand::line() const {
    std::string out = program;
    for (const auto& arg : args) out += " " + arg;
    return out;
}

std::optional<PrefetchCommand> prefetch_command(const registry::RegistryAgent& agent) {
    const auto& d = agent.distribution;
    // npx wins when both are present. "-y" answers its install question in advance, while
    // "--version" below goes to the package once uvx has fetched it.
    if (d.npx) return PrefetchCommand{"npx", d.npx->package, "npx", {"-y", d.npx->package}};
    if (d.uvx) return PrefetchCommand{"uvx", d.uvx->package, "uvx", {d.uvx->package, "--version"}};
    return std::nullopt;
}

std::string_view prefetch_status_name(PrefetchStatus status) {
    switch (status) {
    case PrefetchStatus::ok: return "ok";
    case PrefetchStatus::failed: return "failed";
    case PrefetchStatus::timeout: return "timeout";
    }
    return "failed";
}

Task<PrefetchStatus> prefetch_package(PrefetchCommand command) {
    return prefetch_package(std::move(command), PrefetchOptions{});
}

Task<PrefetchStatus> prefetch_package(PrefetchCommand command, PrefetchOptions options) {
    log_line(options, "[registry] prefetch start: " + command.line(), spdlog::level::info);
    platform::ProcessSpec spec;
    spec.program = command.program;
    spec.args = command.args;
    // The reference to spec holds because spec lives in the coroutine frame until the awaited
    // spawn is done.
    auto start = [&spec]() noexcept { return platform::spawn(spec); };
    auto started = co_await util::run_blocking(std::move(start));
    if (!started) {
        log_line(options, "[registry] prefetch spawn failed (" + command.label + "): " + started.error().message(),
                 spdlog::level::warn);
        co_return PrefetchStatus::failed;
    }
    platform::Process& process = *started;

    // The leader is waited for without reaping it, so that whatever it left in
    // its group can still be ended with it.
    auto wait = process.exited();
    // The result has two layers: an empty exited means the limit passed, a filled one may still
    // hold a wait error. The empty case must be ruled out before *exited is read.
    auto exited = co_await util::with_timeout(std::move(wait), options.limit);
    if (!exited)
        log_line(options,
                 "[registry] prefetch timeout (" + command.label + ") — killing pid " + std::to_string(process.pid()),
                 spdlog::level::warn);
    // Runs after a normal exit as well as after a timeout or a wait error, so each outcome below
    // is returned only once the group has been dealt with.
    auto end_group = [&process]() noexcept { process.terminate_group(std::chrono::milliseconds(0)); };
    co_await util::run_blocking(std::move(end_group));
    if (!exited) co_return PrefetchStatus::timeout;
    if (!*exited) {
        log_line(options, "[registry] prefetch wait error (" + command.label + "): " + exited->error().message(),
                 spdlog::level::warn);
        co_return PrefetchStatus::failed;
    }
    auto status = process.status().value_or(platform::ExitStatus{});
    if (!status.success()) {
        log_line(options, "[registry] prefetch failed (" + command.label + "): exit " + exit_text(status),
                 spdlog::level::warn);
        co_return PrefetchStatus::failed;
    }
    log_line(options, "[registry] prefetch ok (" + command.label + ")", spdlog::level::info);
    co_return PrefetchStatus::ok;
}

}  // namespace kestrova::registry
