/*
 * Turns a request into the folder git runs in and, for writes, a held lock. The steps nest:
 * locked_repo calls submodule_dirs, which reads the query and calls repo_dirs, which resolves the
 * project and then the submodule. A step that fails yields a finished HTTP answer, which the outer
 * steps pass up unchanged, so a route only has to return it.
 */
#include "routes/git/route_steps.hpp"

#include "git/paths.hpp"
#include "http/response.hpp"
#include "routes/query_params.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::routes::git {

namespace fs = std::filesystem;

Task<std::expected<fs::path, http::Response>> project_folder(const GitContext& ctx, const http::Request& req) {
    // A missing `id` is looked up as empty text, so the lookup decides that answer too.
    std::string id(req.param("id").value_or(""));
    auto project = co_await ctx.project_dir(std::move(id));
    if (!project) co_return std::unexpected(std::move(project.error()));
    co_return fs::path(*project);
}

Task<std::expected<fs::path, http::Response>> submodule_folder(fs::path project, std::optional<std::string> submodule) {
    // The captured references point at this coroutine's own by-value parameters, which stay alive
    // while it is suspended below. With noexcept, an exception thrown inside would end the process
    // rather than travel back to the awaiting route.
    auto resolve = [&]() noexcept { return kestrova::git::resolve_submodule_dir(project, submodule); };
    auto repo = co_await util::run_blocking(resolve);
    if (!repo) co_return std::unexpected(http::error(400, repo.error().display()));
    co_return std::move(*repo);
}

Task<std::expected<RepoDirs, http::Response>> repo_dirs(const GitContext& ctx, const http::Request& req,
                                                        std::optional<std::string> submodule) {
    auto project = co_await project_folder(ctx, req);
    if (!project) co_return std::unexpected(std::move(project.error()));
    auto repo = co_await submodule_folder(*project, std::move(submodule));
    if (!repo) co_return std::unexpected(std::move(repo.error()));
    co_return RepoDirs{std::move(*project), std::move(*repo)};
}

Task<std::expected<RepoDirs, http::Response>> submodule_dirs(const GitContext& ctx, const http::Request& req) {
    auto submodule = routes::query_text(req.query, "submodule");
    if (!submodule) co_return std::unexpected(std::move(submodule.error()));
    // The outer level of `submodule` held the query error, ruled out above; what is moved on is
    // the inner optional, empty when the key was not given.
    co_return co_await repo_dirs(ctx, req, std::move(*submodule));
}

Task<kestrova::git::WriteLocks::Guard> write_lock(const GitContext& ctx, fs::path dir) {
    co_return co_await ctx.write_locks->acquire(std::move(dir));
}

Task<std::expected<LockedRepo, http::Response>> locked_repo(const GitContext& ctx, const http::Request& req) {
    auto dirs = co_await submodule_dirs(ctx, req);
    if (!dirs) co_return std::unexpected(std::move(dirs.error()));
    // The lock is taken on the folder git will run in, so a submodule request asks for the
    // submodule's folder and not the project's.
    auto guard = co_await write_lock(ctx, dirs->repo);
    if (!guard) co_return std::unexpected(internal_error());
    // The guard travels with the folders: the lock lasts as long as the caller keeps the
    // LockedRepo.
    co_return LockedRepo{std::move(*dirs), std::move(guard)};
}

namespace {

bool reads_as_option(std::string_view value) { return value.starts_with('-'); }

}  // namespace

std::optional<http::Response> refuse_option_like(std::string_view name, std::string_view value) {
    // Just the first character counts: "-f" is refused, while "a-b" and empty text pass.
    if (!reads_as_option(value)) return std::nullopt;
    return http::error(400, "Invalid " + std::string(name) + ": must not start with '-'");
}

std::optional<http::Response> refuse_leading_dash(std::string_view what, const std::optional<std::string>& value) {
    if (!value || !reads_as_option(*value)) return std::nullopt;
    return http::error(400, "Invalid " + std::string(what) + " '" + *value + "': it must not begin with '-'");
}

http::Response git_failure(unsigned status, const kestrova::git::GitError& error) {
    return http::error(status, error.display());
}

http::Response internal_error() { return http::error(500, "Internal error"); }

}  // namespace kestrova::routes::git
