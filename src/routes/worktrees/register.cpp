#include "routes/worktrees/register.hpp"

namespace kestrova::routes::worktrees {

void add_worktree_routes(http::Router& r, std::shared_ptr<const WorktreeContext> ctx) {
    using Route = Task<http::Response> (*)(std::shared_ptr<const WorktreeContext>, http::Request&);
    auto bind = [ctx](Route route) { return [ctx, route](http::Request& req) { return route(ctx, req); }; };
    r.route("/api/projects/{id}/worktrees").get(bind(list_worktrees)).post(bind(create_worktree));
    r.route("/api/projects/{id}/worktrees/suggest-name").get(bind(suggest_name));
    r.route("/api/projects/{id}/worktrees/{worktreeId}").del(bind(delete_worktree));
}

}  // namespace kestrova::routes::worktrees
