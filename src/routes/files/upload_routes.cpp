/*
 * Takes multipart uploads, either a single file or a zip archive, and puts their content into a
 * project folder. Both handlers open the form, resolve the project, make a scratch folder and let
 * read_form stage the file part there while the short text parts stay in memory. Only once the
 * whole form is read are its fields checked and the staged file handed to a blocking worker. The
 * scratch folder is a local of the handler and has to outlive that worker, since the staged file
 * lies in it.
 */
#include <fcntl.h>
#include <unistd.h>

#include "files/upload.hpp"
#include "files/zip_extract.hpp"
#include "http/body.hpp"
#include "http/multipart.hpp"
#include "platform/fd.hpp"
#include "platform/temp_folder.hpp"
#include "routes/files/answers.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::routes::files {

namespace up = kestrova::files::upload;
namespace stdfs = std::filesystem;

namespace {

// Bound for a text part, 65536 bytes, as these parts are held in memory whole; the file part has
// no such bound here.
constexpr std::size_t text_part_limit = 64 * 1024;
constexpr std::size_t disk_write_bytes = 512 * 1024;

http::Response parse_failure() { return http::error(400, "Error parsing `multipart/form-data` request"); }

struct UploadForm {
    std::optional<stdfs::path> file;  // the staged content of the last `file` part
    std::optional<std::string> path;
    std::optional<std::string> overwrite;
};

// Writes the current part into a new file of `folder`.
Task<std::expected<stdfs::path, http::Response>> stage_part(http::MultipartReader& form, const stdfs::path& folder,
                                                            int number) {
    auto file = folder / ("part-" + std::to_string(number));
    // Mode 0600 keeps the staged upload readable and writable by its owner only, and O_CLOEXEC
    // keeps the descriptor out of programs the process starts.
    platform::Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) co_return std::unexpected(http::error(500, "Failed to create a temporary file"));
    std::string chunk;
    chunk.reserve(disk_write_bytes);
    for (bool ended = false; !ended;) {
        // Gathers reads into large writes; only this piece is held, never the part.
        chunk.clear();
        // A read may return less than asked, so reads are added up until 524288 bytes are held or
        // the part ends.
        while (chunk.size() < disk_write_bytes) {
            auto n = co_await form.read(chunk, disk_write_bytes - chunk.size());
            if (!n) co_return std::unexpected(parse_failure());
            if (*n == 0) {
                // Only marks the end: the last, shorter piece still has to go through the write
                // loop below before the outer loop stops. An empty part leaves an empty file.
                ended = true;
                break;
            }
        }
        std::string_view rest = chunk;
        while (!rest.empty()) {
            // write may take only part of the data: if 300000 of 524288 bytes are taken, the next
            // turn offers the remaining 224288. An interrupted call is simply repeated.
            ssize_t w = ::write(fd.get(), rest.data(), rest.size());
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) co_return std::unexpected(http::error(500, "Failed to write the request body"));
            rest.remove_prefix(static_cast<std::size_t>(w));
        }
    }
    co_return file;
}

// Reads the whole form, the file part streamed to disk, the text parts kept.
Task<std::expected<UploadForm, http::Response>> read_form(http::MultipartReader& form, const stdfs::path& folder) {
    UploadForm out;
    int parts = 0;
    for (;;) {
        auto part = co_await form.next_part();
        if (!part) co_return std::unexpected(parse_failure());
        // An empty optional means the form has no more parts, which is the normal way out.
        if (!*part) break;
        const auto& name = (*part)->name;
        if (name == "file") {
            // The counter gives each file part its own name (part-1, part-2), so a second file
            // part does not overwrite the first on disk; out.file then points at the later one.
            auto staged = co_await stage_part(form, folder, ++parts);
            if (!staged) co_return std::unexpected(std::move(staged.error()));
            out.file = std::move(*staged);
        } else if (name == "path" || name == "overwrite") {
            auto value = co_await form.read_all(text_part_limit);
            // A read error and a missing value, the two ways read_all can yield no text, are both
            // answered as a malformed form.
            if (!value || !*value) co_return std::unexpected(parse_failure());
            (name == "path" ? out.path : out.overwrite) = std::move(**value);
        }
    }
    co_return out;
}

// A failure that names a path becomes a conflict answer carrying that path; without one it is a
// plain error with the same status.
http::Response upload_failure(const up::UploadFailure& f) {
    if (!f.path) return http::error(f.status, f.error);
    return upload_conflict_answer(f.status, {f.error, *f.path});
}

}  // namespace

Task<http::Response> upload_files(const FilesContext& ctx, http::Request& req) {
    // The body's content type is judged before the project, as a form extractor would.
    auto reader = http::MultipartReader::open(req);
    if (!reader) co_return std::move(reader.error());
    auto project = co_await project_of(ctx, req);
    if (!project) co_return std::move(project.error());
    const platform::TempFolder scratch(ctx.scratch_dir, "kestrova-upload-");
    if (scratch.path().empty()) co_return http::error(500, "Failed to create a temporary file");
    auto form = co_await read_form(*reader, scratch.path());
    if (!form) co_return std::move(form.error());
    if (!form->file) co_return http::error(400, "missing 'file' field");
    if (!form->path || form->path->empty()) co_return http::error(400, "path is required");
    if (auto refused = up::check_file_name(*form->path)) co_return http::error(400, *refused);
    // Replacing an existing file must be asked for: only the exact text "true" sets the flag, so a
    // missing part, "1" or "TRUE" leaves it false.
    bool overwrite = form->overwrite == "true";
    auto written = co_await util::run_blocking([&]() noexcept {
        return up::resolve_upload_target(*project, *form->path, up::file_content(*form->file),
                                         up::TargetOptions{overwrite, false});
    });
    if (!written) co_return upload_failure(written.error());
    // The path can be moved out now because the worker that referred to it has finished.
    co_return uploaded_answer(std::move(*form->path));
}

Task<http::Response> upload_zip(const FilesContext& ctx, http::Request& req) {
    // The body's content type is judged before the project, as a form extractor would.
    auto reader = http::MultipartReader::open(req);
    if (!reader) co_return std::move(reader.error());
    auto project = co_await project_of(ctx, req);
    if (!project) co_return std::move(project.error());
    const platform::TempFolder scratch(ctx.scratch_dir, "kestrova-upload-");
    if (scratch.path().empty()) co_return http::error(500, "Failed to create a temporary file");
    auto form = co_await read_form(*reader, scratch.path());
    if (!form) co_return std::move(form.error());
    if (!form->file) co_return http::error(400, "missing 'file' field");
    // The default is the reverse of upload_files: a missing part or any text other than "false"
    // lets the archive overwrite.
    bool overwrite = form->overwrite != "false";
    // Unlike upload_files, a form without a path is accepted and passes an empty target to
    // extract_zip.
    std::string target = form->path.value_or("");
    auto summary = co_await util::run_blocking([&]() noexcept {
        return up::extract_zip(*project, target, *form->file, overwrite, scratch.path(), ctx.zip_limits);
    });
    if (!summary) co_return error_answer(summary.error());
    co_return zip_uploaded_answer(std::move(*summary));
}

}  // namespace kestrova::routes::files
