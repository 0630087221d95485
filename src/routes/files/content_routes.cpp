#include "files/content.hpp"
#include "routes/files/answers.hpp"
#include "http/json_body.hpp"
#include "settings/requests/files.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::routes::files {

namespace fs = kestrova::files;

Task<http::Response> read_file_content(const FilesContext& ctx, http::Request& req) {
    auto path = required_path(req);
    if (!path) co_return std::move(path.error());
    auto project = co_await project_of(ctx, req);
    if (!project) co_return std::move(project.error());
    auto text = co_await util::run_blocking([&]() noexcept { return fs::read_text_blocking(*project, *path); });
    if (!text) co_return error_answer(text.error());
    co_return http::text(200, std::move(*text));
}

Task<http::Response> write_file_content(const FilesContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<settings::WriteFileBody>(req);
    if (!body) co_return std::move(body.error());
    auto& [path, content] = *body;
    if (path.empty()) co_return http::error(400, "path is required");
    auto project = co_await project_of(ctx, req);
    if (!project) co_return std::move(project.error());
    auto written = co_await util::run_blocking(
        [&]() noexcept { return fs::write_text_blocking(*project, path, content); });
    if (!written) co_return error_answer(written.error());
    co_return ok_answer();
}

Task<http::Response> serve_raw_file(const FilesContext& ctx, http::Request& req) {
    auto path = required_path(req);
    if (!path) co_return std::move(path.error());
    auto project = co_await project_of(ctx, req);
    if (!project) co_return std::move(project.error());
    auto raw = co_await util::run_blocking([&]() noexcept { return fs::mime_for_path(*project, *path); });
    if (!raw) co_return error_answer(raw.error());
    http::Response res{200, {}, std::move(raw->bytes)};
    res.headers.set("Content-Type", std::string(raw->content_type));
    // A project's SVG or HTML opened directly must not run script in the server's origin.
    if (raw->content_type == "image/svg+xml" || fs::is_active_document_name(*path)) {
        res.headers.set("Content-Security-Policy", "sandbox");
        res.headers.set("X-Content-Type-Options", "nosniff");
    }
    co_return res;
}

}  // namespace kestrova::routes::files
