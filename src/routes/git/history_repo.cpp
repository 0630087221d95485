/*
 * Resolves a request to a folder, passing a failed lookup on as a ready response.
 */
#include "routes/git/history_repo.hpp"

#include "http/response.hpp"
#include "git/error.hpp"
#include "git/paths.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::routes::git {

namespace fs = std::filesystem;

Task<std::expected<fs::path, http::Response>> history_project(const GitHistoryContext& ctx, const http::Request& req) {
    // An owned copy, because the lookup takes its id by value.
    std::string id(req.param("id").value_or(""));
    auto dir = co_await ctx.project_dir(std::move(id));
    if (!dir) co_return std::unexpected(std::move(dir.error()));
    co_return fs::path(*dir);
}

Task<std::expected<fs::path, http::Response>> history_workdir(fs::path project, std::optional<std::string> submodule) {
    // Resolving runs on the blocking pool. Its captures by reference, and the view in name, stay
    // valid because the parameters live in this coroutine's frame until the await ends.
    auto dir = co_await util::run_blocking([&]() noexcept {
        std::optional<std::string_view> name;
        if (submodule) name = *submodule;
        return kestrova::git::resolve_submodule_dir(project, name);
    });
    if (!dir) co_return std::unexpected(http::error(400, dir.error()));
    co_return std::move(*dir);
}

}  // namespace kestrova::routes::git
