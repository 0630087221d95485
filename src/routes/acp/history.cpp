/*
 * Serves the stored side of the sessions: listing a project's histories, reading one and deleting
 * one. The file work runs on the blocking pool, and a missing history folder counts as nothing
 * stored. The list joins two sources by session id, the scan of the folder and the sessions in the
 * settings, and releases the settings lock before the scan starts.
 */
#include <map>

#include "acp/history_file.hpp"
#include "acp/stored_sessions.hpp"
#include "record/api.hpp"
#include "routes/acp/acp.hpp"
#include "routes/acp/answers.hpp"
#include "routes/query_params.hpp"
#include "settings/handle.hpp"
#include "settings/store.hpp"
#include "util/blocking_pool.hpp"
#include "util/debug_text.hpp"
#include "util/logger.hpp"

namespace kestrova::routes::acp {

namespace {

using http::Request;
using http::Response;

Response missing_query_field(std::string_view key) {
    return http::text(400, "Failed to deserialize query string: missing field `" + std::string(key) + "`");
}

// A function of its own because get_history also hands it to the history reader as its trace
// callback.
void trace_line(const std::string& line) { logging::get("kestrova::acp")->debug(line); }

}  // namespace

Task<Response> list_acp_sessions(const AcpContext& ctx, Request& req) {
    // agentId is required but does not narrow the list.
    auto agent_id = routes::query_text(req.query, "agentId");
    // Two levels of failure: an error here means the parameter could not be read, while an empty
    // optional, tested further down, means it was not given.
    if (!agent_id) co_return std::move(agent_id.error());
    auto project_id = routes::query_text(req.query, "projectId");
    if (!project_id) co_return std::move(project_id.error());
    // With both fields missing, only agentId is named.
    if (!*agent_id) co_return missing_query_field("agentId");
    if (!*project_id) co_return missing_query_field("projectId");

    std::map<std::string, std::string> acp_session_ids;
    auto doc = co_await ctx.settings->read();
    bool known = std::any_of(doc->projects.begin(), doc->projects.end(),
                             [&](const auto& p) { return p.id == **project_id; });
    // An unknown project is a 404; a known one without stored sessions gets 200 and an empty list.
    if (!known) co_return http::empty(404);
    // Copied out so that the lock need not be held during the scan. Sessions without an agent-side
    // id get no entry.
    for (const auto& tab : doc->sessions)
        if (tab.acpSessionId) acp_session_ids.insert_or_assign(tab.id, *tab.acpSessionId);
    doc.unlock();

    auto scan = [project = **project_id]() noexcept {
        auto dir = kestrova::acp::acp_history_dir();
        if (!dir) return std::vector<kestrova::acp::StoredSession>{};
        return kestrova::acp::scan_stored_sessions(*dir, project);
    };
    auto stored = co_await util::run_blocking(std::move(scan));

    std::vector<StoredAcpSession> answer;
    answer.reserve(stored.size());
    for (auto& session : stored) {
        // Must come before the next statement, which moves session_id away. If the settings map
        // "a" to "b", stored session "a" is answered with acpSessionId "b"; without an entry it
        // stays absent.
        auto acp_id = acp_session_ids.find(session.session_id);
        answer.push_back({std::move(session.session_id), "", std::move(session.title), std::move(session.updated_at),
                          acp_id == acp_session_ids.end() ? std::nullopt : std::optional(acp_id->second)});
    }
    co_return http::json_text(200, record::to_json_text(answer));
}

Task<Response> get_history(const AcpContext&, Request& req) {
    std::string session_id = path_session_id(req);
    auto from = routes::query_text(req.query, "from");
    if (!from) co_return std::move(from.error());
    trace_line("[acp][history-trace] GET /api/acp/" + session_id + "/history from=" + util::debug_optional(*from));

    // Capturing session_id by reference holds because the coroutine awaits the read before its
    // frame ends.
    auto read = [&session_id, from = std::move(*from)]() noexcept
        -> std::expected<kestrova::acp::AcpHistoryFile, kestrova::acp::HistoryError> {
        auto dir = kestrova::acp::acp_history_dir();
        // Without a history folder there is no history: every session reads as empty.
        if (!dir) return kestrova::acp::AcpHistoryFile{};
        return kestrova::acp::read_history_with_fallback(*dir, session_id, from, trace_line);
    };
    auto history = co_await util::run_blocking(std::move(read));
    // The client gets a bare 500 without the reason.
    if (!history) co_return http::empty(500);
    co_return http::json_text(200, kestrova::acp::history_to_json_text(*history));
}

Task<Response> delete_history(const AcpContext&, Request& req) {
    auto remove = [session_id = path_session_id(req)]() noexcept {
        // No result is looked at, so the answer is 204 whether or not there was a history to
        // delete.
        if (auto dir = kestrova::acp::acp_history_dir()) kestrova::acp::delete_history_file(*dir, session_id);
    };
    co_await util::run_blocking(std::move(remove));
    co_return http::empty(204);
}

}  // namespace kestrova::routes::acp
