#pragma once

#include <string>

namespace kestrova::projects {

// A project operation that failed: the HTTP status and the error text.
struct ProjectError {
    int status = 500;
    std::string message;
};

}  // namespace kestrova::projects
