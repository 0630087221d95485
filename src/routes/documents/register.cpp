/*
 * Binds the three document handlers to one shared context and registers each of them for POST.
 */
#include "routes/documents/register.hpp"

#include "routes/with_context.hpp"

namespace kestrova::routes::documents {

void add_documents_routes(http::Router& r, std::shared_ptr<const DocumentsContext> ctx) {
    const auto bind = with_context(ctx);
    // The same value as upload_limit in convert_routes.cpp, which is a separate constant, so
    // change both together.
    constexpr std::size_t document_body_limit = 52'428'800;
    r.route("/api/projects/{id}/export-docx")
        .post(bind(export_docx), http::RouteOptions{http::BodyLimit::of(document_body_limit)});
    r.route("/api/projects/{id}/upload-doc")
        .post(bind(upload_document), http::RouteOptions{http::BodyLimit::of(document_body_limit)});
    r.route("/api/projects/{id}/convert-doc").post(bind(convert_document));
}

}  // namespace kestrova::routes::documents
