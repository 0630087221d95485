#pragma once

#include "util/status_error.hpp"

namespace kestrova::projects {

// A project operation that failed: the HTTP status and the error text.
using ProjectError = util::StatusError;

}  // namespace kestrova::projects
