/*
 * Binds each project handler to one shared context and puts it on its path; a path with two
 * methods chains both on one route.
 */
#include "routes/projects/register.hpp"

#include "routes/with_context.hpp"

namespace kestrova::routes::projects {

void add_projects_routes(http::Router& r, std::shared_ptr<const ProjectsContext> ctx) {
    r.route("/api/projects").get(with_context(ctx, list_projects)).post(with_context(ctx, create_project));
    // A literal path beside the {id} pattern, which would fit it too.
    r.route("/api/projects/reorder").patch(with_context(ctx, reorder_projects));
    r.route("/api/projects/{id}").patch(with_context(ctx, update_project)).del(with_context(ctx, delete_project));
    r.route("/api/projects/{id}/reveal").post(with_context(ctx, reveal_in_file_manager));
    r.route("/api/git/clone").post(with_context(ctx, clone_repository));
}

}  // namespace kestrova::routes::projects
