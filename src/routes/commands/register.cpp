/*
 * Binds the slash-command listing to its GET path, with the shared context passed to the handler.
 */
#include "routes/commands/register.hpp"

#include "routes/with_context.hpp"

namespace kestrova::routes::commands {

void add_commands_routes(http::Router& r, std::shared_ptr<const CommandsContext> ctx) {
    r.route("/api/projects/{id}/commands").get(with_context(ctx, list_project_commands));
}

}  // namespace kestrova::routes::commands
