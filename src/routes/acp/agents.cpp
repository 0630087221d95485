#include "http/json_body.hpp"
#include "acp_manager/agent_test.hpp"
#include "routes/acp/acp.hpp"
#include "settings/handle.hpp"
#include "settings/requests/agents.hpp"
#include "settings/store.hpp"
#include "terminal/command_path.hpp"
#include "util/blocking_pool.hpp"
#include "util/utf8.hpp"

namespace kestrova::routes::acp {

Task<http::Response> list_agents(const AcpContext& ctx, http::Request&) {
    std::vector<settings::AgentEntry> kept;
    auto doc = co_await ctx.settings->read();
    for (const auto& agent : doc->agents)
        if (agent.mode == "acp") kept.push_back(agent);
    doc.unlock();

    std::string out = "[";
    for (const auto& agent : kept) {
        if (out.size() > 1) out += ',';
        out += "{\"id\":" + http::json_quote(agent.id) + ",\"name\":" + http::json_quote(agent.name) +
               ",\"command\":" + http::json_quote(agent.command) +
               ",\"icon\":" + (agent.icon ? http::json_quote(*agent.icon) : "null") + "}";
    }
    co_return http::json_text(200, out + "]");
}

Task<http::Response> check_command(const AcpContext&, http::Request& req) {
    auto body = co_await http::json_body<settings::CheckCommandRequest>(req);
    if (!body) co_return std::move(body.error());
    // The whole text is one program name, looked up on the server's own PATH.
    auto lookup = [command = std::move(body->command)]() noexcept { return terminal::find_in_path(command); };
    auto found = co_await util::run_blocking(std::move(lookup));
    if (!found) co_return http::json_text(200, R"({"found":false,"path":null})");
    co_return http::json_text(200, "{\"found\":true,\"path\":" + http::json_quote(utf8::to_lossy(*found)) + "}");
}

Task<http::Response> test_agent(const AcpContext&, http::Request& req) {
    auto body = co_await http::json_body<settings::TestAgentRequest>(req);
    if (!body) co_return std::move(body.error());
    kestrova::acp_manager::AgentTestRequest request{std::move(body->command), std::move(body->args), {}};
    for (auto& [name, value] : body->env) request.env.insert_or_assign(name, std::move(value));
    auto result = co_await kestrova::acp_manager::run_agent_test(std::move(request));
    co_return http::json_text(200, kestrova::acp_manager::agent_test_json(result));
}

}  // namespace kestrova::routes::acp
