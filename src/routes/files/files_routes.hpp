#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "files/content.hpp"
#include "files/git_letters.hpp"
#include "files/zip_extract.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "util/awaitable.hpp"

namespace kestrova::watch {
class FileWatcherManager;
}

// The handlers of the files API. Each takes what the route needs from the
// request, runs its file work as one blocking-pool job and answers JSON (raw
// bytes or a ZIP archive where the route says so); failures are the error
// object {"error": ...} with the operation's status.
namespace kestrova::routes::files {

// What the handlers need of the rest of the server.
struct FilesContext {
    // The project's folder as stored in the settings, or the finished 404 "Project not found".
    std::function<Task<std::expected<std::string, http::Response>>(std::string id)> project_dir;
    // The git letters of a listing: the project folder and the listed path; nothing without git information.
    std::function<Task<std::optional<kestrova::files::StatusMap>>(std::string project, std::optional<std::string> path)>
        git_letters;
    // Where uploads are staged while they arrive (a private folder is made inside).
    std::filesystem::path scratch_dir;
    kestrova::files::upload::ExtractLimits zip_limits;
    // The largest file the file-content route answers.
    std::uint64_t text_read_limit = kestrova::files::default_text_read_limit;
    // The watcher of each watched project folder, shared by the file-watch streams.
    std::shared_ptr<kestrova::watch::FileWatcherManager> file_watchers;
};

Task<http::Response> list_files(const FilesContext& ctx, http::Request& req);
Task<http::Response> list_all_files(const FilesContext& ctx, http::Request& req);
Task<http::Response> list_all_paths(const FilesContext& ctx, http::Request& req);
Task<http::Response> read_file_content(const FilesContext& ctx, http::Request& req);
Task<http::Response> write_file_content(const FilesContext& ctx, http::Request& req);
Task<http::Response> serve_raw_file(const FilesContext& ctx, http::Request& req);
Task<http::Response> download_zip(const FilesContext& ctx, http::Request& req);
Task<http::Response> rename_path(const FilesContext& ctx, http::Request& req);
Task<http::Response> copy_file(const FilesContext& ctx, http::Request& req);
Task<http::Response> move_file(const FilesContext& ctx, http::Request& req);
Task<http::Response> delete_file(const FilesContext& ctx, http::Request& req);
Task<http::Response> trash_file(const FilesContext& ctx, http::Request& req);
Task<http::Response> create_file(const FilesContext& ctx, http::Request& req);
Task<http::Response> upload_files(const FilesContext& ctx, http::Request& req);
Task<http::Response> upload_zip(const FilesContext& ctx, http::Request& req);

// The Content-Disposition value of a folder download named `name`.
std::string attachment_disposition(std::string_view name);

}  // namespace kestrova::routes::files
