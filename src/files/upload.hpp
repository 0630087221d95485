#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

// Placing files named by a client into a project: the name rules of uploads
// and the writer shared by the file upload and the ZIP extraction.
namespace kestrova::files::upload {

// A refused upload as its route answers it; the 409 object also names the path.
struct UploadFailure {
    unsigned status = 500;
    std::string error;
    std::optional<std::string> path;  // set on 409 "exists" only

    bool operator==(const UploadFailure&) const = default;
};

// Nothing when the project-relative upload path is acceptable, else
// "path is outside project root", "file name is empty" or "invalid file name".
std::optional<std::string> check_file_name(std::string_view path);

// Writes the content into an open file; the error of the first failed write.
using ContentWriter = std::function<std::error_code(int fd)>;
ContentWriter bytes_content(std::string_view bytes);
ContentWriter file_content(std::filesystem::path file);

struct TargetOptions {
    bool overwrite = false;
    // Refuse a path that passes through a link inside the project, too.
    bool refuse_links = false;
};

// Resolves the upload path under the project folder, creates its missing
// folders, refuses an existing target unless overwriting, and writes the file
// in place. Never creates or writes anything outside the project, and never
// follows a link out of it. Blocking.
std::expected<void, UploadFailure> resolve_upload_target(std::string_view project, std::string_view upload_path,
                                                         const ContentWriter& content, TargetOptions options);

}  // namespace kestrova::files::upload
