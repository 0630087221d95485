#include "routes/git/branch_steps.hpp"

#include <nlohmann/json.hpp>

#include "http/response.hpp"
#include "routes/query_params.hpp"

namespace kestrova::routes::git {

Task<std::expected<RepoDirs, http::Response>> submodule_dirs(const GitContext& ctx, const http::Request& req) {
    auto submodule = routes::query_text(req.query, "submodule");
    if (!submodule) co_return std::unexpected(std::move(submodule.error()));
    co_return co_await repo_dirs(ctx, req, std::move(*submodule));
}

Task<std::expected<LockedRepo, http::Response>> locked_repo(const GitContext& ctx, const http::Request& req) {
    auto dirs = co_await submodule_dirs(ctx, req);
    if (!dirs) co_return std::unexpected(std::move(dirs.error()));
    auto guard = co_await write_lock(ctx, dirs->repo);
    if (!guard) co_return std::unexpected(internal_error());
    co_return LockedRepo{std::move(*dirs), std::move(guard)};
}

http::Response status_failure(const util::StatusError& error) {
    return http::error(error.status, error.message);
}

http::Response operation_answer(const kestrova::git::OperationOutcome& outcome) {
    if (!outcome) return status_failure(outcome.error());
    return http::json_text(200, kestrova::git::to_json(*outcome).dump());
}

http::Response success_answer(const std::expected<void, util::StatusError>& result) {
    if (!result) return status_failure(result.error());
    return http::json_text(200, R"({"success":true})");
}

http::Response ok_or_failure(const std::expected<void, util::StatusError>& result) {
    if (!result) return status_failure(result.error());
    return ok_answer();
}

}  // namespace kestrova::routes::git
