/*
 * Answers three questions about agent commands: which configured agents have mode "acp", whether a
 * program name is found on the server's PATH, and how a trial run of a command turns out. The two
 * POST handlers parse their body first and pass on the parser's own error response when that
 * fails.
 */
#include "acp_manager/agent_test.hpp"
#include "http/json_body.hpp"
#include "record/api.hpp"
#include "routes/acp/acp.hpp"
#include "routes/acp/answers.hpp"
#include "routes/acp/requests.hpp"
#include "settings/handle.hpp"
#include "settings/store.hpp"
#include "terminal/command_path.hpp"
#include "util/blocking_pool.hpp"
#include "util/utf8.hpp"

namespace kestrova::routes::acp {

Task<http::Response> list_agents(const AcpContext& ctx, http::Request&) {
    std::vector<AcpAgent> kept;
    auto doc = co_await ctx.settings->read();
    for (const auto& agent : doc->agents)
        if (agent.mode == "acp") kept.push_back({agent.id, agent.name, agent.command, agent.icon});
    // The kept agents are copies, so the lock can go before the answer is written.
    doc.unlock();
    co_return http::json_text(200, record::to_json_text(kept));
}

Task<http::Response> check_command(const AcpContext&, http::Request& req) {
    auto body = co_await http::json_body<CheckCommandRequest>(req);
    if (!body) co_return std::move(body.error());
    // The whole text is one program name, looked up on the server's own PATH.
    auto lookup = [command = std::move(body->command)]() noexcept { return terminal::find_in_path(command); };
    auto found = co_await util::run_blocking(std::move(lookup));
    CommandLookup answer;
    // A miss keeps the defaults, false and no path. A hit is converted to valid UTF-8 first, since
    // a file path may hold other bytes.
    if (found) answer = {true, utf8::to_lossy(*found)};
    co_return http::json_text(200, record::to_json_text(answer));
}

Task<http::Response> test_agent(const AcpContext&, http::Request& req) {
    auto body = co_await http::json_body<TestAgentRequest>(req);
    if (!body) co_return std::move(body.error());
    kestrova::acp_manager::AgentTestRequest request{std::move(body->command), std::move(body->args), {}};
    for (auto& [name, value] : body->env) request.env.insert_or_assign(name, std::move(value));
    auto result = co_await kestrova::acp_manager::run_agent_test(std::move(request));
    // The status is 200 whatever the test found; the outcome is carried in the JSON.
    co_return http::json_text(200, kestrova::acp_manager::agent_test_json(result));
}

}  // namespace kestrova::routes::acp
