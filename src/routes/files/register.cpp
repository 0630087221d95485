/*
 * Binds the handlers of the files API to their paths and HTTP methods. One shared context reaches
 * them through with_context, so a handler needs only the (context, request) signature to be
 * mounted here.
 */
#include "routes/files/register.hpp"

#include "routes/files/watch.hpp"
#include "routes/with_context.hpp"

namespace kestrova::routes::files {

void add_files_routes(http::Router& r, std::shared_ptr<const FilesContext> ctx) {
    const auto bind = with_context(ctx);
    // Handlers read the {id} segment back with req.param("id"), as watch_files does, so the name
    // in the braces must stay the same in both places.
    const std::string p = "/api/projects/{id}/";
    r.route(p + "files").get(bind(list_files));
    r.route(p + "all-files").get(bind(list_all_files));
    r.route(p + "all-paths").get(bind(list_all_paths));
    r.route(p + "file-content").get(bind(read_file_content)).put(bind(write_file_content));
    r.route(p + "file-raw").get(bind(serve_raw_file));
    r.route(p + "download-zip").get(bind(download_zip));
    r.route(p + "rename").post(bind(rename_path));
    r.route(p + "copy-file").post(bind(copy_file));
    r.route(p + "move-file").post(bind(move_file));
    r.route(p + "delete-file").del(bind(delete_file));
    r.route(p + "trash-file").del(bind(trash_file));
    r.route(p + "create-file").post(bind(create_file));
    // Uploads are streamed to disk, so they carry no body limit.
    r.route(p + "upload-files").post(bind(upload_files), http::RouteOptions{http::BodyLimit::none()});
    r.route(p + "upload-zip").post(bind(upload_zip), http::RouteOptions{http::BodyLimit::none()});
    r.route(p + "files/watch").get(bind(watch_files));
}

}  // namespace kestrova::routes::files
