/*
 * Lists, reads, creates, changes and reorders the tab records in the settings document. The
 * reading handlers take what they need under the read lock. The writing handlers parse the body
 * first, change the document under the write lock, copy it, unlock and save the copy, and they
 * report success only after the save went through.
 */
#include "http/json_body.hpp"
#include "platform/time.hpp"
#include "record/api.hpp"
#include "routes/sessions/answers.hpp"
#include "routes/sessions/requests.hpp"
#include "routes/sessions/sessions.hpp"
#include "session_tabs/tab_records.hpp"
#include "session_tabs/tab_update.hpp"
#include "settings/handle.hpp"
#include "settings/store.hpp"
#include "util/uuid.hpp"

namespace kestrova::routes::sessions {

namespace {

using http::Request;
using http::Response;
using session_tabs::Tabs;

}  // namespace

Task<Response> list_project_sessions(const SessionsContext& ctx, Request& req) {
    std::string project_id = path_id(req);
    auto doc = co_await ctx.settings->read();
    Tabs tabs = session_tabs::project_tabs(doc->sessions, project_id);
    doc.unlock();
    co_return http::json_text(200, session_tabs::tabs_json(tabs));
}

Task<Response> get_session(const SessionsContext& ctx, Request& req) {
    std::string id = path_id(req);
    auto doc = co_await ctx.settings->read();
    // The pointer leads into the live document, so the JSON has to be built before the unlock.
    const auto* tab = session_tabs::find_tab(doc->sessions, id);
    if (!tab) co_return http::empty(404);
    auto answer = session_tabs::tab_json(*tab);
    doc.unlock();
    co_return http::json_text(200, std::move(answer));
}

Task<Response> create_session(const SessionsContext& ctx, Request& req) {
    std::string project_id = path_id(req);
    // The body is read before the lock is taken, so a slow client doesn't hold up other users of
    // the settings.
    auto body = co_await http::json_body<CreateSessionRequest>(req);
    if (!body) co_return std::move(body.error());

    std::string id = body->sessionId ? *body->sessionId : util::uuid_v4();
    std::string now = platform::now_timestamp();
    auto doc = co_await ctx.settings->write();
    // Checked under the same write lock as the append, so the project can't vanish in between.
    if (!session_tabs::has_project(doc->projects, project_id)) co_return http::error(404, "Project not found");
    // The id is copied, not moved, because the answer below still needs it.
    session_tabs::append_tab(doc->sessions, doc->agents,
                             {id, project_id, std::move(body->cliType), std::move(body->agentId),
                              std::move(body->connectionMode), std::move(now)});
    // The copy is made under the lock, so it holds exactly this change and what came before; the
    // save then works without blocking other requests.
    auto copy = doc.copy();
    doc.unlock();

    auto saved = co_await settings::save_settings_async(std::move(copy));
    if (!saved) co_return http::error(500, saved.error().message);
    const CreatedSession created{id};
    co_return http::json_text(201, record::to_json_text(created));
}

Task<Response> update_session(const SessionsContext& ctx, Request& req) {
    std::string id = path_id(req);
    auto body = co_await http::json_body<kestrova::session_tabs::UpdateSessionRequest>(req);
    if (!body) co_return std::move(body.error());

    auto doc = co_await ctx.settings->write();
    // Both the update and the answer use this pointer into the document, so they must be finished
    // before the unlock.
    auto* tab = session_tabs::find_tab(doc->sessions, id);
    if (!tab) co_return http::empty(404);
    session_tabs::apply_update(*tab, *body, platform::now_timestamp());
    auto answer = session_tabs::tab_json(*tab);
    auto copy = doc.copy();
    doc.unlock();

    auto saved = co_await settings::save_settings_async(std::move(copy));
    // The update stays in the live document even then, since only the save failed.
    if (!saved) co_return http::empty(500);
    co_return http::json_text(200, std::move(answer));
}

Task<Response> update_tab_order(const SessionsContext& ctx, Request& req) {
    std::string project_id = path_id(req);
    auto body = co_await http::json_body<UpdateTabOrderRequest>(req);
    if (!body) co_return std::move(body.error());

    auto doc = co_await ctx.settings->write();
    if (!session_tabs::has_project(doc->projects, project_id)) co_return http::error(404, "Project not found");
    // Hands over the clock function itself, where update_session passes a finished timestamp, so
    // the callee can ask for the time itself.
    session_tabs::apply_tab_order(doc->sessions, project_id, body->sessionIds, platform::now_timestamp);
    auto copy = doc.copy();
    doc.unlock();

    auto saved = co_await settings::save_settings_async(std::move(copy));
    if (!saved) co_return http::error(500, saved.error().message);
    co_return http::empty(200);
}

}  // namespace kestrova::routes::sessions
