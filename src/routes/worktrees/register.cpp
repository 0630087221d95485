/*
 * Ties the worktree URLs and HTTP methods to their route functions.
 */
#include "routes/worktrees/register.hpp"

#include "routes/with_context.hpp"

namespace kestrova::routes::worktrees {

void add_worktree_routes(http::Router& r, std::shared_ptr<const WorktreeContext> ctx) {
    // These routes take the shared pointer, so bind picks that overload and handlers pass shared
    // ownership on.
    const auto bind = with_context(ctx);
    r.route("/api/projects/{id}/worktrees").get(bind(list_worktrees)).post(bind(create_worktree));
    r.route("/api/projects/{id}/worktrees/suggest-name").get(bind(suggest_name));
    r.route("/api/projects/{id}/worktrees/{worktreeId}").del(bind(delete_worktree));
}

}  // namespace kestrova::routes::worktrees
