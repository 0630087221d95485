#pragma once

#include <memory>

#include "http/router.hpp"
#include "routes/files/files_routes.hpp"

namespace kestrova::routes::files {

// The files routes in their place of the route table: files, all-files,
// all-paths, file-content (GET, PUT), file-raw, download-zip, rename,
// copy-file, move-file, delete-file, trash-file, create-file, upload-files and
// upload-zip (both without a body limit), then the file-watch stream.
void add_files_routes(http::Router& router, std::shared_ptr<const FilesContext> ctx);

}  // namespace kestrova::routes::files
