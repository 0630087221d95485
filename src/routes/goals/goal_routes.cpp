/*
 * Translates HTTP requests for a session's goal into goal manager calls and their results back
 * into responses. The session id comes from the path, and bodies are parsed before the manager is
 * asked for anything, so a malformed body is answered without touching a goal. Reading a goal goes
 * straight to the settings, while the changing routes go through the manager.
 */
#include "routes/goals/goal_routes.hpp"

#include "goals/manager.hpp"
#include "goals/persistence.hpp"
#include "http/json_body.hpp"
#include "routes/goals/requests.hpp"
#include "util/unicode_text.hpp"

namespace kestrova::routes::goals {

namespace {

namespace g = kestrova::goals;

std::string target_of(const http::Request& req) { return std::string(req.param("id").value_or("")); }

http::Response failure(const util::StatusError& error) { return http::text(error.status, error.message); }

// The list when it has entries, else the one text when it is not blank.
std::vector<std::string> requested_criteria(StartGoalRequest& body) {
    // An empty list counts as not given and falls through to the single text. With a list of []
    // and the text " tests pass ", the result is one criterion, still with its spaces, since
    // trimming only decides whether the text is blank.
    if (body.successCriteriaList && !body.successCriteriaList->empty()) return std::move(*body.successCriteriaList);
    if (body.successCriteria && !text::trim_white_space(*body.successCriteria).empty())
        return {std::move(*body.successCriteria)};
    return {};
}

}  // namespace

Task<http::Response> start_goal(const GoalsContext& ctx, http::Request& req) {
    std::string target = target_of(req);
    auto body = co_await http::json_body<StartGoalRequest>(req);
    if (!body) co_return std::move(body.error());
    g::StartGoalParams params;
    params.targetId = target;
    params.composerText = std::move(body->composerText);
    // Moves the criteria out of the body; projectId is left intact for the folder lookup below.
    params.criteria = requested_criteria(*body);
    params.agentId = std::move(body->agentId);
    params.projectPath = co_await g::goal_folder(*ctx.settings, target, body->projectId);
    params.promptTemplateId = std::move(body->promptTemplateId);
    params.maxIterations = body->maxIterations;
    auto started = co_await ctx.manager()->start_goal(std::move(params));
    // The start error is converted to a status and message first; the other routes' errors already
    // have that shape.
    if (!started) co_return failure(g::goal_error_response(std::move(started.error())));
    co_return http::json_text(200, g::goal_json(*started));
}

Task<http::Response> get_goal(const GoalsContext& ctx, http::Request& req) {
    auto goal = co_await g::load_goal(*ctx.settings, target_of(req));
    // A session without a goal is a normal answer, 200 with a JSON null, and not a 404.
    if (!goal) co_return http::json_text(200, "null");
    co_return http::json_text(200, g::goal_json(*goal));
}

Task<http::Response> stop_goal(const GoalsContext& ctx, http::Request& req) {
    auto stopped = co_await ctx.manager()->stop_goal(target_of(req));
    if (!stopped) co_return failure(stopped.error());
    // Success carries no body, so a client that wants the resulting state has to read the goal
    // again.
    co_return http::empty(204);
}

Task<http::Response> dismiss_goal(const GoalsContext& ctx, http::Request& req) {
    auto dismissed = co_await ctx.manager()->dismiss_goal(target_of(req));
    if (!dismissed) co_return failure(dismissed.error());
    co_return http::empty(204);
}

Task<http::Response> append_criteria(const GoalsContext& ctx, http::Request& req) {
    std::string target = target_of(req);
    auto body = co_await http::json_body<AppendCriteriaRequest>(req);
    if (!body) co_return std::move(body.error());
    auto appended = co_await ctx.manager()->append_criteria(std::move(target), std::move(body->criteria));
    if (!appended) co_return failure(appended.error());
    co_return http::json_text(200, g::goal_json(*appended));
}

}  // namespace kestrova::routes::goals
