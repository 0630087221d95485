/*
 * Answers the read-only listings of a project: one folder, all files, or paths for a search text.
 * A handler reads its query value first, if it has one, then resolves the project folder, runs the
 * disk walk on the blocking pool and turns the result or error into an answer. Each step returns
 * its own error answer, so later steps can rely on the earlier values.
 */
#include "files/path_search.hpp"
#include "files/tree_listing.hpp"
#include "routes/files/answers.hpp"
#include "routes/query_params.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::routes::files {

namespace fs = kestrova::files;
// A missing id parameter becomes an empty string and is left to project_dir to judge.
Task<std::expected<std::string, http::Response>> project_of(const FilesContext& ctx, const http::Request& req) {
    std::string id(req.param("id").value_or(""));
    co_return co_await ctx.project_dir(std::move(id));
}

std::expected<std::string, http::Response> required_path(const http::Request& req) {
    auto path = query_text(req.query, "path");
    if (!path) return std::unexpected(std::move(path.error()));
    // A missing path and an empty one, as in "?path=", get the same 400.
    if (!*path || (*path)->empty()) return std::unexpected(http::error(400, "path is required"));
    return std::move(**path);
}

Task<http::Response> list_files(const FilesContext& ctx, http::Request& req) {
    auto query = query_text(req.query, "path");
    if (!query) co_return std::move(query.error());
    auto project = co_await project_of(ctx, req);
    if (!project) co_return std::move(project.error());
    // Stays nullopt when the context has no git_letters, and the folder is then listed without a
    // status map.
    std::optional<fs::StatusMap> status;
    if (ctx.git_letters) status = co_await ctx.git_letters(*project, *query);
    // Capturing by reference works because this coroutine stays suspended, with its locals alive,
    // until the worker is done. The lambda is noexcept, so an exception escaping it would end the
    // process.
    auto listed = co_await util::run_blocking(
        [&]() noexcept { return fs::list_dir_blocking(*project, *query, status); });
    if (!listed) co_return error_answer(listed.error());
    co_return entries_answer(*listed);
}

Task<http::Response> list_all_files(const FilesContext& ctx, http::Request& req) {
    auto project = co_await project_of(ctx, req);
    if (!project) co_return std::move(project.error());
    auto files = co_await util::run_blocking([&]() noexcept { return fs::list_all_files_blocking(*project); });
    if (!files) co_return error_answer(files.error());
    co_return paths_answer(*files);
}

Task<http::Response> list_all_paths(const FilesContext& ctx, http::Request& req) {
    auto q = query_text(req.query, "q");
    if (!q) co_return std::move(q.error());
    auto project = co_await project_of(ctx, req);
    if (!project) co_return std::move(project.error());
    auto result = co_await util::run_blocking([&]() noexcept { return fs::list_all_paths_blocking(*project, *q); });
    if (!result) co_return error_answer(result.error());
    co_return all_paths_answer(std::move(*result));
}

}  // namespace kestrova::routes::files
