/*
 * Starts, logs in, inspects and ends agent connections over plain HTTP, with the manager in the
 * context doing the work. Spawning resolves the agent and project from the settings, releases
 * them, then hands one request to the manager. Authenticating sends a command down the
 * connection's channel and waits on a one-time reply, while the status is copied from the session
 * state under its mutex. Failures of spawning and login are turned into records with a status the
 * client can tell apart.
 */
#include "acp/history_file.hpp"
#include "acp_manager/manager.hpp"
#include "acp_manager/spawn_failure.hpp"
#include "http/json_body.hpp"
#include "record/api.hpp"
#include "routes/acp/acp.hpp"
#include "routes/acp/answers.hpp"
#include "routes/acp/log.hpp"
#include "routes/acp/requests.hpp"
#include "settings/handle.hpp"
#include "settings/store.hpp"
#include "util/debug_text.hpp"
#include "util/uuid.hpp"

namespace kestrova::routes::acp {

namespace {

using http::Request;
using http::Response;
using kestrova::acp::Json;

template <class T>
Response record_answer(unsigned status, const T& value) {
    return http::json_text(status, record::to_json_text(value));
}

// Only a missing value becomes nullopt; an optional that holds a JSON null is still passed on as
// raw JSON.
std::optional<record::RawJson> raw_of(const std::optional<Json>& value) {
    if (!value) return std::nullopt;
    return record::RawJson(*value);
}

}  // namespace

Task<Response> spawn_acp(const AcpContext& ctx, Request& req) {
    auto body = co_await http::json_body<SpawnAcpRequest>(req);
    if (!body) co_return std::move(body.error());
    // The id names the session's history file.
    if (body->sessionId && !kestrova::acp::is_history_file_id(*body->sessionId))
        co_return http::error(400, "Invalid sessionId");

    auto doc = co_await ctx.settings->read();
    auto agent = std::find_if(doc->agents.begin(), doc->agents.end(),
                              [&](const auto& a) { return a.id == body->agentId; });
    if (agent == doc->agents.end()) co_return http::error(404, "Agent not found");
    auto project = std::find_if(doc->projects.begin(), doc->projects.end(),
                                [&](const auto& p) { return p.id == body->projectId; });
    if (project == doc->projects.end()) co_return http::error(404, "Project not found");
    acp_manager::SpawnRequest request;
    // The iterators agent and project point into the settings document, so what the spawn needs is
    // taken into the request before the unlock and neither iterator may be used after it.
    // Unlocking here keeps the settings free while the agent starts.
    request.agent = *agent;
    request.cwd = project->path;
    doc.unlock();

    request.session_id = body->sessionId ? *body->sessionId : util::uuid_v4();
    request.project_id = body->projectId;
    request.acp_session_id = body->acpSessionId;
    request.hydrate_from_session_id = body->hydrateFromSessionId;
    // The request is moved into spawn_connection below, so the id and the agent entry are kept
    // aside for the log lines and the answers.
    const std::string id = request.session_id;
    const settings::AgentEntry entry = request.agent;
    log_line("[acp] POST /api/acp/spawn session_id=" + id + " agent=" + entry.id +
                 " acp_session_id=" + util::debug_optional(body->acpSessionId),
             spdlog::level::info);

    auto spawned = co_await ctx.agents->spawn_connection(std::move(request));
    if (spawned) {
        log_line("[acp] spawn_connection OK session_id=" + id + " acp_session_id=" + spawned->acp_session_id,
                 spdlog::level::info);
        // Gives the client the id to use in later calls, which it cannot know when the UUID was
        // made here.
        spawned->session_id = id;
        co_return record_answer(200, *spawned);
    }
    // A needed login is answered 401 with the connection id and the methods on offer, so the
    // client can go on to authenticate. Anything else is taken as Plain, and std::get would throw
    // for a further alternative.
    if (auto* login = std::get_if<acp_manager::SpawnError::AuthRequired>(&spawned.error().value)) {
        log_line("[acp] spawn_connection FAILED session_id=" + id + " err=" + login->message, spdlog::level::warn);
        SpawnLoginRequired answer{
            .error = login->message,
            .authMethods = record::RawJson(login->auth_methods.is_array() ? login->auth_methods : Json::array()),
            .connectionId = login->connection_id,
            .agentCommand = entry.command};
        co_return record_answer(401, answer);
    }
    const auto& failure = std::get<acp_manager::SpawnError::Plain>(spawned.error().value).message;
    log_line("[acp] spawn_connection FAILED session_id=" + id + " err=" + failure, spdlog::level::warn);
    // The kind is worked out from the raw failure text, then used twice: to build the readable
    // message and as a field of its own.
    auto kind = kestrova::acp_manager::classify_spawn_error(failure);
    SpawnFailed answer{kestrova::acp_manager::spawn_failure_message(kind, entry, failure), std::string(kind),
                       entry.command};
    co_return record_answer(500, answer);
}

Task<Response> authenticate(const AcpContext& ctx, Request& req) {
    std::string id = path_session_id(req);
    auto body = co_await http::json_body<AuthenticateAcpRequest>(req);
    if (!body) co_return std::move(body.error());
    log_line("[acp] POST /api/acp/" + id + "/authenticate method_id=" + body->methodId, spdlog::level::info);

    auto sender = ctx.agents->get_command_sender(id);
    if (!sender) co_return http::error(404, "Connection not found");
    // The reply has two ends: the first travels inside the command to the connection, the second
    // stays here to be waited on.
    auto reply = acp_manager::AuthenticateReply::create();
    acp_manager::AcpCommand command = acp_manager::AcpCommand::Authenticate{body->methodId, std::move(reply.first)};
    bool sent = co_await sender->send(std::move(command));
    if (!sent) co_return http::error(410, "Connection closed");
    auto answer = co_await reply.second.wait();
    // The answer has two layers. An empty outer one means no reply came and gives 500; a reply
    // holding an error means the login itself failed and gives 401.
    if (!answer) co_return http::error(500, "Auth response channel dropped");
    if (!*answer) {
        log_line("[acp] authenticate FAILED connection_id=" + id + " err=" + answer->error().message(),
                 spdlog::level::warn);
        co_return record_answer(401, LoginFailed{.error = "Authentication failed: " + answer->error().message()});
    }
    log_line("[acp] authenticate OK connection_id=" + id + " acp_session_id=" + (*answer)->acp_session_id,
             spdlog::level::info);
    co_return record_answer(200, acp_manager::AcpSessionInfo{std::move(**answer), id});
}

Task<Response> get_status(const AcpContext& ctx, Request& req) {
    std::string id = path_session_id(req);
    auto& manager = *ctx.agents;
    const auto dead = R"({"alive":false})";
    if (!manager.is_alive(id)) co_return http::json_text(200, dead);
    auto session = manager.get_session_state(id);
    // The session can go away between the two calls, so a missing state is reported the same way
    // as a dead connection, with 200 rather than an error.
    if (!session) co_return http::json_text(200, dead);

    ConnectionStatus status;
    {
        // One lock covers all the reads, so the fields describe a single moment; the block ends
        // before the answer is turned into text.
        std::lock_guard lock(session->mutex);
        status.isProcessing = session->is_processing;
        // The websocket route compares after_seq with the log's newest_seq too: with 40 as the
        // newest, after_seq=41 brings a session_reset and after_seq=40 does not.
        status.lastSeq = session->log.newest_seq();
        status.agentInfo = raw_of(session->agent_info);
        status.modes = raw_of(session->modes);
        status.configOptions = raw_of(session->config_options);
        status.commands = raw_of(session->commands);
        status.models = raw_of(session->models);
    }
    co_return record_answer(200, status);
}

Task<Response> kill_acp(const AcpContext& ctx, Request& req) {
    std::string id = path_session_id(req);
    log_line("[acp] DELETE /api/acp/" + id + " start", spdlog::level::info);
    // Awaited before the 204, so the answer goes out only once destroy_connection has finished.
    co_await ctx.agents->destroy_connection(id);
    log_line("[acp] DELETE /api/acp/" + id + " done", spdlog::level::info);
    co_return http::empty(204);
}

}  // namespace kestrova::routes::acp
