#include "routes/git/register.hpp"

#include "routes/git/watch.hpp"
#include "routes/with_context.hpp"

namespace kestrova::routes::git {

void add_git_routes(http::Router& r, std::shared_ptr<const GitContext> ctx) {
    r.route("/api/projects/{id}/git/watch").get(with_context(ctx, watch::watch_git));
}

}  // namespace kestrova::routes::git
