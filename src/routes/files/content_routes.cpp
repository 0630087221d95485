#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <stdexcept>

#include "files/content.hpp"
#include "http/json_body.hpp"
#include "routes/files/answers.hpp"
#include "routes/files/requests.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::routes::files {

namespace fs = kestrova::files;

namespace {

constexpr std::size_t content_piece_bytes = 256 * 1024;

// The next piece of the file at `offset`; empty at its end.
std::expected<std::string, std::error_code> read_piece(int fd, std::uint64_t offset, std::size_t max) noexcept {
    std::string piece(max, '\0');
    for (;;) {
        ssize_t n = ::pread(fd, piece.data(), max, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(std::error_code(errno, std::system_category()));
        piece.resize(static_cast<std::size_t>(n));
        return piece;
    }
}

// Sends the file in pieces, each read on the blocking pool, so that only one
// piece per request is held in memory.
Task<void> send_file(std::shared_ptr<fs::RawFile> file, http::BodyWriter& out) {
    std::uint64_t sent = 0;
    while (sent < file->size) {
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(content_piece_bytes, file->size - sent));
        auto read = [&]() noexcept { return read_piece(file->fd.get(), sent, want); };
        auto piece = co_await util::run_blocking(read);
        // A file that shrank or failed mid-way cannot fill the announced length:
        // the connection must not end as if the answer were whole.
        if (!piece) throw std::runtime_error("raw file read failed: " + fs::io_error_text(piece.error()));
        if (piece->empty()) throw std::runtime_error("raw file ended before its announced length");
        if (!co_await out.write(*piece)) co_return;
        sent += piece->size();
    }
}

}  // namespace

Task<http::Response> read_file_content(const FilesContext& ctx, http::Request& req) {
    auto path = required_path(req);
    if (!path) co_return std::move(path.error());
    auto project = co_await project_of(ctx, req);
    if (!project) co_return std::move(project.error());
    auto limit = ctx.text_read_limit;
    auto read = [&]() noexcept { return fs::read_text_blocking(*project, *path, limit); };
    auto text = co_await util::run_blocking(read);
    if (!text) co_return error_answer(text.error());
    co_return http::text(200, std::move(*text));
}

Task<http::Response> write_file_content(const FilesContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<WriteFileBody>(req);
    if (!body) co_return std::move(body.error());
    auto& [path, content] = *body;
    if (path.empty()) co_return http::error(400, "path is required");
    auto project = co_await project_of(ctx, req);
    if (!project) co_return std::move(project.error());
    auto written = co_await util::run_blocking(
        [&]() noexcept { return fs::write_text_blocking(*project, path, content); });
    if (!written) co_return error_answer(written.error());
    co_return http::ok();
}

Task<http::Response> serve_raw_file(const FilesContext& ctx, http::Request& req) {
    auto path = required_path(req);
    if (!path) co_return std::move(path.error());
    auto project = co_await project_of(ctx, req);
    if (!project) co_return std::move(project.error());
    auto open_file = [&]() noexcept { return fs::mime_for_path(*project, *path); };
    auto raw = co_await util::run_blocking(open_file);
    if (!raw) co_return error_answer(raw.error());
    auto content_type = raw->content_type;
    auto file = std::make_shared<fs::RawFile>(std::move(*raw));
    http::Response res{
        200, {}, http::StreamBody{file->size, [file](http::BodyWriter& out) { return send_file(file, out); }}};
    res.headers.set("Content-Type", std::string(content_type));
    // A project's SVG or HTML opened directly must not run script in the server's origin.
    if (content_type == "image/svg+xml" || fs::is_active_document_name(*path)) {
        res.headers.set("Content-Security-Policy", "sandbox");
        res.headers.set("X-Content-Type-Options", "nosniff");
    }
    co_return res;
}

}  // namespace kestrova::routes::files
