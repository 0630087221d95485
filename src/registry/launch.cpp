/*
 * Builds the command that starts a registry agent. The package comes before the distribution's own
 * arguments, so the runner passes these on: npx with package "p" and argument "--acp" gives npx -y
 * p --acp.
 */
#include "registry/launch.hpp"

namespace kestrova::registry {

std::optional<LaunchCommand> distribution_command(const RegistryAgent& agent) {
    const auto& d = agent.distribution;
    if (d.npx) {
        LaunchCommand c{"npx", {"-y", d.npx->package}, {d.npx->env.begin(), d.npx->env.end()}};
        c.args.insert(c.args.end(), d.npx->args.begin(), d.npx->args.end());
        return c;
    }
    if (d.uvx) {
        LaunchCommand c{"uvx", {d.uvx->package}, {d.uvx->env.begin(), d.uvx->env.end()}};
        c.args.insert(c.args.end(), d.uvx->args.begin(), d.uvx->args.end());
        return c;
    }
    return std::nullopt;
}

}  // namespace kestrova::registry
