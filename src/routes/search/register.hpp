#pragma once

#include <memory>

#include "http/router.hpp"
#include "routes/search/search.hpp"

namespace kestrova::routes::search {

// The paged search and the streamed search of a project.
void add_search_routes(http::Router& router, std::shared_ptr<const SearchContext> ctx);

}  // namespace kestrova::routes::search
