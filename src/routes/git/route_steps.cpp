#include "routes/git/route_steps.hpp"

#include "http/response.hpp"
#include "git/paths.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::routes::git {

namespace fs = std::filesystem;

Task<std::expected<fs::path, http::Response>> project_folder(const GitContext& ctx, const http::Request& req) {
    std::string id(req.param("id").value_or(""));
    auto project = co_await ctx.project_dir(std::move(id));
    if (!project) co_return std::unexpected(std::move(project.error()));
    co_return fs::path(*project);
}

Task<std::expected<RepoDirs, http::Response>> repo_dirs(const GitContext& ctx, const http::Request& req,
                                                        std::optional<std::string> submodule) {
    auto project = co_await project_folder(ctx, req);
    if (!project) co_return std::unexpected(std::move(project.error()));
    auto resolve = [&]() noexcept { return kestrova::git::resolve_submodule_dir(*project, submodule); };
    auto repo = co_await util::run_blocking(resolve);
    if (!repo) co_return std::unexpected(http::error(400, repo.error()));
    co_return RepoDirs{std::move(*project), std::move(*repo)};
}

Task<kestrova::git::WriteLocks::Guard> write_lock(const GitContext& ctx, fs::path dir) {
    co_return co_await ctx.write_locks->acquire(std::move(dir));
}

std::optional<http::Response> refuse_option_like(std::string_view name, std::string_view value) {
    if (!value.starts_with('-')) return std::nullopt;
    return http::error(400, "Invalid " + std::string(name) + ": must not start with '-'");
}

http::Response ok_answer() { return http::json_text(200, "{\"ok\":true}"); }

http::Response git_failure(unsigned status, const kestrova::git::GitError& error) {
    return http::error(status, error.display());
}

http::Response internal_error() { return http::error(500, "Internal error"); }

}  // namespace kestrova::routes::git
