/*
 * Turns a request into the folder its git commands run in, going from the project's id to its
 * folder and then to the submodule the query may name, and hands out the write lock for such a
 * folder.
 */
#include "routes/git/project.hpp"

#include "http/response.hpp"
#include "git/paths.hpp"
#include "routes/project_folder.hpp"
#include "routes/query_params.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::routes::git {

namespace fs = std::filesystem;

Task<std::expected<std::string, http::Response>> project_dir(const GitContext& ctx, std::string id) {
    co_return co_await project_folder_or_answer(ctx.settings, std::move(id));
}

Task<std::expected<fs::path, http::Response>> repo_dir(const GitContext& ctx, const http::Request& req) {
    auto submodule = routes::query_text(req.query, "submodule");
    if (!submodule) co_return std::unexpected(std::move(submodule.error()));
    // A missing `id` becomes an empty string and goes through the same lookup.
    auto project = co_await project_dir(ctx, std::string(req.param("id").value_or("")));
    if (!project) co_return std::unexpected(std::move(project.error()));
    const fs::path folder = *project;
    // Capturing by reference works because this coroutine's frame, which owns both values, stays
    // suspended until the pool is done.
    auto dir = co_await util::run_blocking([&]() noexcept {
        return kestrova::git::resolve_submodule_dir(folder, *submodule);
    });
    if (!dir) co_return std::unexpected(http::error(400, dir.error()));
    co_return std::move(*dir);
}

Task<kestrova::git::WriteLocks::Guard> acquire_write_lock(const GitContext& ctx, fs::path dir) {
    co_return co_await ctx.write_locks->acquire(std::move(dir));
}

}  // namespace kestrova::routes::git
