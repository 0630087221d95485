/*
 * Maps the folder picker's paths to their handlers through lambdas that capture nothing, so no
 * state has to outlive the registration.
 */
#include "routes/directories/register.hpp"

#include "routes/directories/directories.hpp"

namespace kestrova::routes::directories {

void add_directories_routes(http::Router& r) {
    using http::Request;
    r.route("/api/directories").get([](Request& req) { return list_directory(req); });
    // home_directory() returns a plain Response, so this lambda is itself a coroutine; the others
    // just pass on their handler's Task.
    r.route("/api/directories/home").get([](Request&) -> Task<http::Response> { co_return home_directory(); });
    r.route("/api/directories/drives").get([](Request&) { return list_drives(); });
    r.route("/api/directories/create").post([](Request& req) { return create_directory(req); });
    r.route("/api/complete-path").get([](Request& req) { return complete_path(req); });
    r.route("/api/validate-path").post([](Request& req) { return validate_path(req); });
}

}  // namespace kestrova::routes::directories
