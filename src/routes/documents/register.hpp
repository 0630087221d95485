#pragma once

#include <memory>

#include "http/router.hpp"
#include "routes/documents/documents_routes.hpp"

namespace kestrova::routes::documents {

// The document routes in their place of the route table: export-docx and
// upload-doc (each with a 50 MiB body limit), convert-doc.
void add_documents_routes(http::Router& router, std::shared_ptr<const DocumentsContext> ctx);

}  // namespace kestrova::routes::documents
