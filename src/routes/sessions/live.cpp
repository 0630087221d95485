/*
 * Lists the tabs whose terminal or agent connection is running, with names, client count and
 * latest message. The handler copies what it needs from the settings under the read lock, releases
 * it and only then asks the managers about each tab. The tab's connection mode decides which of
 * the two managers is asked.
 */
#include <map>

#include "acp_manager/manager.hpp"
#include "routes/query_params.hpp"
#include "routes/sessions/sessions.hpp"
#include "session_tabs/live_sessions.hpp"
#include "settings/handle.hpp"
#include "settings/store.hpp"
#include "terminal/terminal_manager.hpp"

namespace kestrova::routes::sessions {

namespace {

using session_tabs::LastMessage;

// Gives nothing for an unknown terminal, for one without command-line data and for one without
// user messages; otherwise it takes the newest entry of the snapshot.
std::optional<LastMessage> last_terminal_message(const terminal::TerminalManager& terminals, const std::string& id) {
    auto record = terminals.find(id);
    if (!record || !record->cli) return std::nullopt;
    auto messages = record->cli->user_messages->snapshot();
    if (messages.empty()) return std::nullopt;
    return LastMessage{std::move(messages.back().text), messages.back().ts};
}

// The time that goes with the prompt is the started_at of the processing status.
std::optional<LastMessage> last_prompt(const acp_manager::AcpManager& agents, const std::string& id) {
    auto status = agents.processing_status(id);
    if (!status || !status->last_prompt) return std::nullopt;
    return LastMessage{std::move(*status->last_prompt), status->started_at};
}

}  // namespace

Task<http::Response> live_sessions(const SessionsContext& ctx, http::Request& req) {
    auto filter = routes::query_text(req.query, "projectId");
    if (!filter) co_return std::move(filter.error());

    std::map<std::string, std::string> project_names;
    std::map<std::string, std::string> agent_names;
    auto doc = co_await ctx.settings->read();
    for (const auto& p : doc->projects) project_names.insert_or_assign(p.id, p.name);
    for (const auto& a : doc->agents) agent_names.insert_or_assign(a.id, a.name);
    // Copied under the lock, so the loop can later move strings out of the tabs without touching
    // the document.
    auto tabs = doc->sessions;
    doc.unlock();

    const auto& terminals = *ctx.terminals;
    const auto& agents = *ctx.agents;
    std::vector<session_tabs::LiveSession> live;
    for (auto& tab : tabs) {
        // Without a projectId in the query the inner optional is empty and no tab is filtered out.
        if (*filter && tab.projectId != **filter) continue;
        // A tab without a mode counts as pty, and a mode other than acp is looked up among the
        // terminals.
        std::string mode = tab.connectionMode.value_or("pty");
        bool acp = mode == "acp";
        if (acp ? !agents.is_alive(tab.id) : !terminals.has_terminal(tab.id)) continue;
        session_tabs::LiveSession entry;
        entry.ws_clients = (acp ? agents.ws_client_count(tab.id) : terminals.ws_client_count(tab.id)).value_or(0);
        entry.last_message = acp ? last_prompt(agents, tab.id) : last_terminal_message(terminals, tab.id);
        if (tab.agentId)
            if (auto name = agent_names.find(*tab.agentId); name != agent_names.end()) entry.agent_name = name->second;
        auto project = project_names.find(tab.projectId);
        entry.project_name = project == project_names.end() ? "Unknown" : project->second;
        // The moves come last because the lookups above still read the tab's id, agentId and
        // projectId.
        entry.session_id = std::move(tab.id);
        entry.title = std::move(tab.title);
        entry.cli_type = std::move(tab.cliType);
        entry.agent_id = std::move(tab.agentId);
        entry.connection_mode = std::move(mode);
        entry.project_id = std::move(tab.projectId);
        live.push_back(std::move(entry));
    }
    co_return http::json_text(200, session_tabs::live_sessions_json(live));
}

}  // namespace kestrova::routes::sessions
