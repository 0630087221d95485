#pragma once

#include <expected>
#include <string>

#include "files/file_error.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "routes/files/files_routes.hpp"
#include "util/awaitable.hpp"

// Small pieces the files handlers share.
namespace kestrova::routes::files {

inline http::Response error_answer(const kestrova::files::FileError& e) { return http::error(e.status, e.message); }

inline http::Response ok_answer() { return http::json_text(200, "{\"ok\":true}"); }

// The project folder of the request's `id`, or the lookup's answer.
Task<std::expected<std::string, http::Response>> project_of(const FilesContext& ctx, const http::Request& req);

// The query's `path`; 400 "path is required" when absent or empty.
std::expected<std::string, http::Response> required_path(const http::Request& req);

}  // namespace kestrova::routes::files
