#pragma once

#include "http/request.hpp"
#include "http/response.hpp"
#include "util/awaitable.hpp"

// The folder picker's routes: listing, drives, home folder, folder creation,
// path completion and path check. None is tied to a project.
namespace kestrova::routes::directories {

// GET /api/directories?path=...&include_files=true|false
Task<http::Response> list_directory(http::Request& req);
// GET /api/directories/home
http::Response home_directory();
// GET /api/directories/drives
Task<http::Response> list_drives();
// POST /api/directories/create
Task<http::Response> create_directory(http::Request& req);
// GET /api/complete-path?prefix=...
Task<http::Response> complete_path(http::Request& req);
// POST /api/validate-path
Task<http::Response> validate_path(http::Request& req);

}  // namespace kestrova::routes::directories
