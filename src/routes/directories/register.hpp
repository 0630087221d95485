#pragma once

#include "http/router.hpp"

namespace kestrova::routes::directories {

// The folder picker's routes. They need nothing of the server, so they take no context.
void add_directories_routes(http::Router& router);

}  // namespace kestrova::routes::directories
