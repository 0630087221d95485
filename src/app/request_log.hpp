#pragma once

#include "http/router.hpp"

namespace kestrova::app {

// The outermost layer: one debug line per request, "<method> <path> <status>
// <milliseconds>ms", the path without its query. The time runs until the
// answer's head is ready (a stream goes on after it).
http::Handler with_request_log(http::Handler inner);

}  // namespace kestrova::app
