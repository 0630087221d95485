/*
 * Binds listing and deleting of a project's agents to one path, GET and DELETE, with both handlers
 * sharing the same context.
 */
#include "routes/agents/register.hpp"

#include "routes/with_context.hpp"

namespace kestrova::routes::agents {

void add_agents_routes(http::Router& r, std::shared_ptr<const AgentsContext> ctx) {
    r.route("/api/projects/{id}/agents").get(with_context(ctx, list_project_agents));
    r.route("/api/projects/{id}/agent").del(with_context(ctx, delete_project_agent));
}

}  // namespace kestrova::routes::agents
