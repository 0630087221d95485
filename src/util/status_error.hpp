#pragma once

#include <string>

namespace kestrova::util {

// A failure as its route answers it: the HTTP status and the error text. An
// area whose failures carry nothing more names this type after itself
// (files::FileError, projects::ProjectError, ...); one that carries more keeps
// its own type.
struct StatusError {
    unsigned status = 500;
    std::string message;

    bool operator==(const StatusError&) const = default;
};

}  // namespace kestrova::util
