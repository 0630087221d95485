#pragma once

#include <expected>
#include <functional>
#include <string>

#include "http/request.hpp"
#include "http/response.hpp"
#include "util/awaitable.hpp"

// The document routes: a project's Markdown file exported as a Word document,
// and documents uploaded or already in the project converted into its docs folder.
namespace kestrova::routes::documents {

// What the handlers need of the rest of the server.
struct DocumentsContext {
    // The project's folder as stored in the settings, or the finished 404 "Project not found".
    std::function<Task<std::expected<std::string, http::Response>>(std::string id)> project_dir;
};

Task<http::Response> export_docx(const DocumentsContext& ctx, http::Request& req);
Task<http::Response> upload_document(const DocumentsContext& ctx, http::Request& req);
Task<http::Response> convert_document(const DocumentsContext& ctx, http::Request& req);

}  // namespace kestrova::routes::documents
