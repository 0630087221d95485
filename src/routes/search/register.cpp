/*
 * Binds the paged search to POST and the streamed search to GET, with both handlers sharing one
 * context through the shared pointer.
 */
#include "routes/search/register.hpp"

#include "routes/with_context.hpp"

namespace kestrova::routes::search {

void add_search_routes(http::Router& r, std::shared_ptr<const SearchContext> ctx) {
    r.route("/api/projects/{id}/search-in-path").post(with_context(ctx, search_in_path));
    r.route("/api/projects/{id}/search-in-path/stream").get(with_context(ctx, search_in_path_stream));
}

}  // namespace kestrova::routes::search
