#include "routes/documents/register.hpp"

namespace kestrova::routes::documents {

void add_documents_routes(http::Router& r, std::shared_ptr<const DocumentsContext> ctx) {
    constexpr std::size_t export_body_limit = 52'428'800;
    r.route("/api/projects/{id}/export-docx")
        .post([ctx](http::Request& req) { return export_docx(*ctx, req); },
              http::RouteOptions{http::BodyLimit::of(export_body_limit)});
}

}  // namespace kestrova::routes::documents
