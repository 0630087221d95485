#include "routes/agents/agents.hpp"

#include "agents/definitions.hpp"
#include "platform/config_dir.hpp"
#include "routes/project_folder.hpp"
#include "routes/query_params.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::routes::agents {

Task<http::Response> list_agents(ProjectPath project) {
    if (!project) co_return http::error(404, "Project not found");
    auto list = [folder = *project]() noexcept {
        return ::kestrova::agents::agent_definitions_json(
            ::kestrova::agents::list_agent_definitions(folder, platform::home_dir_or_root()));
    };
    co_return http::json_text(200, co_await util::run_blocking(std::move(list)));
}

Task<http::Response> delete_agent(const http::Request& req, std::function<Task<ProjectPath>()> lookup) {
    auto query = QueryRecord::read(req.query, {"name", "source"});
    if (!query) co_return std::move(query.error());
    auto name = query->required_text("name");
    if (!name) co_return std::move(name.error());
    auto source = query->required_text("source");
    if (!source) co_return std::move(source.error());
    if (auto ok = ::kestrova::agents::check_delete_request(*source, *name); !ok)
        co_return http::error(ok.error().status, ok.error().message);
    ProjectPath project = co_await lookup();
    if (!project) co_return http::error(404, "Project not found");
    auto remove = [source = *source, folder = *project, name = *name]() noexcept {
        return ::kestrova::agents::delete_agent_definition(source, folder, platform::home_dir_or_root(), name);
    };
    auto removed = co_await util::run_blocking(std::move(remove));
    if (!removed) co_return http::error(removed.error().status, removed.error().message);
    co_return http::empty(204);
}

Task<http::Response> list_project_agents(const AgentsContext& ctx, http::Request& req) {
    auto folder = co_await project_folder(ctx.settings, std::string(req.param("id").value_or("")));
    co_return co_await list_agents(std::move(folder));
}

Task<http::Response> delete_project_agent(const AgentsContext& ctx, http::Request& req) {
    std::function<Task<ProjectPath>()> lookup = [&ctx, &req]() {
        return project_folder(ctx.settings, std::string(req.param("id").value_or("")));
    };
    co_return co_await delete_agent(req, std::move(lookup));
}

}  // namespace kestrova::routes::agents
