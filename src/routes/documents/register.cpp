#include "routes/documents/register.hpp"

namespace kestrova::routes::documents {

void add_documents_routes(http::Router& r, std::shared_ptr<const DocumentsContext> ctx) {
    constexpr std::size_t document_body_limit = 52'428'800;
    r.route("/api/projects/{id}/export-docx")
        .post([ctx](http::Request& req) { return export_docx(*ctx, req); },
              http::RouteOptions{http::BodyLimit::of(document_body_limit)});
    r.route("/api/projects/{id}/upload-doc")
        .post([ctx](http::Request& req) { return upload_document(*ctx, req); },
              http::RouteOptions{http::BodyLimit::of(document_body_limit)});
    r.route("/api/projects/{id}/convert-doc").post([ctx](http::Request& req) { return convert_document(*ctx, req); });
}

}  // namespace kestrova::routes::documents
