/*
 * Maps the specs paths of one project to their handlers, all bound to one shared context. GET
 * specs/library fits both its literal path and the {name} pattern below it.
 */
#include "routes/specs/register.hpp"

#include "routes/with_context.hpp"

namespace kestrova::routes::specs {

void add_specs_routes(http::Router& r, std::shared_ptr<const SpecsContext> ctx) {
    const auto bind = with_context(ctx);
    const std::string p = "/api/projects/{id}/specs";
    r.route(p).get(bind(list_changes));
    r.route(p + "/library").get(bind(spec_library));
    r.route(p + "/{name}").get(bind(get_change));
    r.route(p + "/{name}/task").patch(bind(toggle_task));
    r.route(p + "/{name}/archive").post(bind(archive_change));
}

}  // namespace kestrova::routes::specs
