/*
 * Turns the text of a failed agent start into a kind and the kind into a message for the user.
 * classify_spawn_error picks the kind by searching the text, and spawn_failure_message builds the
 * wording from it, with login_hint supplying the command when a login is missing.
 */
#include "acp_manager/spawn_failure.hpp"

#include "util/unicode_text.hpp"

namespace kestrova::acp_manager {

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

std::string_view classify_spawn_error(std::string_view failure) {
    std::string lower = text::to_lower(failure);
    // Tested before the spawn texts, so a failure that matches both counts as a missing login.
    // "Auth token check failed" lands here through "auth" together with "failed".
    if (contains(lower, "authentication required") || contains(lower, "not logged in") ||
        contains(lower, "login required") || contains(lower, "unauthorized") ||
        (contains(lower, "auth") && (contains(lower, "required") || contains(lower, "failed"))))
        return "auth_required";
    // The manager reports a command missing from PATH before it tries to start it.
    if (contains(lower, "failed to spawn agent process") || contains(lower, "could not find '")) return "spawn_failed";
    return "init_failed";
}

std::string login_hint(const settings::AgentEntry& agent) {
    std::string line = agent.command + " ";
    for (std::size_t i = 0; i < agent.args.size(); ++i) line += (i ? " " : "") + agent.args[i];
    std::string lower = text::to_lower(line);
    // The whole command line is searched, so an agent run through a launcher is found by its
    // arguments: "npx my-claude-agent" gives "claude login". The first match wins.
    if (contains(lower, "claude")) return "claude login";
    if (contains(lower, "auggie")) return "auggie login";
    if (contains(lower, "gemini")) return "gemini auth login";
    auto slash = agent.command.rfind('/');
    // "/opt/bin/helper" gives "helper login"; the arguments are left out.
    return (slash == std::string::npos ? agent.command : agent.command.substr(slash + 1)) + " login";
}

std::string spawn_failure_message(std::string_view kind, const settings::AgentEntry& agent, std::string_view failure) {
    if (kind == "auth_required") return "Authentication required — run `" + login_hint(agent) + "` in your terminal";
    if (kind == "spawn_failed") return "Could not start the agent — check that the command is installed";
    // The only message that passes on the failure's own text; an unknown kind ends up here too.
    return "Agent initialization failed — " + std::string(failure);
}

}  // namespace kestrova::acp_manager
