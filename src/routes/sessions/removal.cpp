/*
 * Removes session tabs in three ways, each ending what runs under the id before the tab record
 * goes. Delete needs a tab, close also needs that nobody watches it, and force accepts a running
 * program without a tab. The settings are locked only inside the two small tab helpers, not while
 * a terminal or connection is being ended.
 */
#include "acp_manager/manager.hpp"
#include "routes/sessions/sessions.hpp"
#include "session_tabs/tab_records.hpp"
#include "settings/handle.hpp"
#include "settings/store.hpp"
#include "terminal/terminal_manager.hpp"

namespace kestrova::routes::sessions {

namespace {

using http::Request;
using http::Response;

// The lock ends with this coroutine, so the result describes only the moment of the check.
Task<bool> has_tab(const SessionsContext& ctx, const std::string& id) {
    auto doc = co_await ctx.settings->read();
    co_return session_tabs::find_tab(doc->sessions, id) != nullptr;
}

// Removes every tab with the id and saves; false when the save failed.
Task<bool> remove_tab(const SessionsContext& ctx, const std::string& id) {
    auto doc = co_await ctx.settings->write();
    session_tabs::remove_tabs(doc->sessions, id);
    // Copied under the lock, so the save can run after the unlock. A failed save doesn't bring the
    // tabs back in memory.
    auto copy = doc.copy();
    doc.unlock();
    auto saved = co_await settings::save_settings_async(std::move(copy));
    co_return saved.has_value();
}

// Ends the terminal and the agent connection under the id, whichever exist.
Task<void> end_both(const SessionsContext& ctx, const std::string& id) {
    // A missing terminal is no failure here.
    co_await ctx.terminals->kill_terminal(id);
    co_await ctx.agents->destroy_connection(id);
}

}  // namespace

Task<Response> delete_session(const SessionsContext& ctx, Request& req) {
    std::string id = path_id(req);
    if (!co_await has_tab(ctx, id)) co_return http::empty(404);
    // Comes before the tab's removal, so a 500 from the next step means the programs were already
    // told to end.
    co_await end_both(ctx, id);
    if (!co_await remove_tab(ctx, id)) co_return http::empty(500);
    co_return http::empty(204);
}

Task<Response> close_session(const SessionsContext& ctx, Request& req) {
    std::string id = path_id(req);
    if (!co_await has_tab(ctx, id)) co_return http::empty(404);
    // While any browser still watches the tab it stays as it is.
    auto terminal_clients = ctx.terminals->ws_client_count(id).value_or(0);
    // Both managers are asked because the tab's mode isn't read here, and an absent count is 0.
    // One terminal client and no agent client already gives detached.
    auto agent_clients = ctx.agents->ws_client_count(id).value_or(0);
    if (terminal_clients > 0 || agent_clients > 0) co_return http::json_text(200, R"({"action":"detached"})");
    co_await end_both(ctx, id);
    if (!co_await remove_tab(ctx, id)) co_return http::empty(500);
    co_return http::json_text(200, R"({"action":"deleted"})");
}

Task<Response> force_delete_session(const SessionsContext& ctx, Request& req) {
    std::string id = path_id(req);
    bool tab = co_await has_tab(ctx, id);
    auto& terminals = *ctx.terminals;
    auto& agents = *ctx.agents;
    // Answers 404 only if terminal, connection and tab are all absent.
    if (!terminals.has_terminal(id) && !agents.is_alive(id) && !tab) co_return http::empty(404);
    if (terminals.has_terminal(id))
        co_await terminals.kill_terminal(id);
    else if (agents.is_alive(id))
        co_await agents.destroy_connection(id);
    // Without a tab the settings don't change, so nothing is saved.
    if (!tab) co_return http::empty(204);
    bool saved = co_await remove_tab(ctx, id);
    co_return http::empty(saved ? 204 : 500);
}

}  // namespace kestrova::routes::sessions
