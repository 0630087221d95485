/*
 * Reads a repository's status and submodule list, and stages, unstages, discards or commits
 * changes. The two reads take no write lock. The writing routes parse the body, get the folder and
 * lock from locked_repo, check the paths where they take some, and run one git step with the lock
 * still held. Status 400 stands for a refused git command, 500 for a state that could not be read.
 */
#include "routes/git/status_routes.hpp"

#include "git/commit_protected.hpp"
#include "git/files.hpp"
#include "git/gitmodules.hpp"
#include "git/paths.hpp"
#include "git/runner.hpp"
#include "git/stage_paths.hpp"
#include "git/status_read.hpp"
#include "git/submodule_list.hpp"
#include "git/text.hpp"
#include "http/json_body.hpp"
#include "http/response.hpp"
#include "platform/paths.hpp"
#include "routes/git/answers.hpp"
#include "routes/git/requests.hpp"
#include "routes/git/route_steps.hpp"
#include "routes/query_params.hpp"
#include "util/blocking_pool.hpp"
#include "util/os_error.hpp"
#include "util/utf8.hpp"

namespace kestrova::routes::git::status {

namespace fs = std::filesystem;
namespace kg = kestrova::git;

namespace {

// 400 "No paths provided", or 403 with the first refused path's reason.
std::optional<http::Response> refuse_paths(const std::vector<std::string>& paths) {
    if (paths.empty()) return http::error(400, "No paths provided");
    for (const std::string& path : paths) {
        // One bad path refuses the whole list, so git never runs on just the part that passed.
        if (auto refused = kg::validate_relative_path(path)) return http::error(403, *refused);
    }
    return std::nullopt;
}

http::Response unit_answer(const std::expected<void, kg::GitError>& result) {
    if (!result) return git_failure(400, result.error());
    return http::ok();
}

// The text of `.gitmodules`: nothing when it has no metadata, else its text or
// the read failure.
std::optional<std::expected<std::string, std::string>> read_gitmodules(const fs::path& project) {
    const fs::path file = project / ".gitmodules";
    // Tested first so that a project without the file gives "nothing", which the caller answers
    // with an empty list, and not a read failure, which becomes a 500.
    if (!platform::path_exists(file)) return std::nullopt;
    auto bytes = kg::read_file(file);
    if (!bytes) return std::unexpected("Cannot read .gitmodules: " + util::os_error_text(bytes.error().value()));
    if (!utf8::is_valid(*bytes)) return std::unexpected("Cannot read .gitmodules: stream did not contain valid UTF-8");
    return std::move(*bytes);
}

}  // namespace

Task<http::Response> get_status(const GitContext& ctx, http::Request& req) {
    auto submodule = routes::query_text(req.query, "submodule");
    if (!submodule) co_return std::move(submodule.error());
    // repo_dirs returns a repo folder either way, so this flag is what tells read_full_status
    // whether a submodule was asked for.
    const bool for_submodule = submodule->has_value();
    auto dirs = co_await repo_dirs(ctx, req, std::move(*submodule));
    if (!dirs) co_return std::move(dirs.error());
    auto status = co_await kg::status::read_full_status(dirs->repo, dirs->project, for_submodule);
    // A failure may carry a git error, whose text is shown; one without it gets the general 500
    // answer below.
    if (!status && status.error().git) co_return git_failure(500, *status.error().git);
    if (!status) co_return internal_error();
    co_return record_answer(200, *status);
}

Task<http::Response> list_submodules(const GitContext& ctx, http::Request& req) {
    auto project = co_await project_folder(ctx, req);
    if (!project) co_return std::move(project.error());
    auto read = [&]() noexcept -> std::optional<std::expected<std::string, std::string>> {
        // A folder without .git is treated like one without .gitmodules: both end as 200 with an
        // empty list.
        if (!kg::has_dot_git(*project)) return std::nullopt;
        return read_gitmodules(*project);
    };
    auto text = co_await util::run_blocking(read);
    if (!text) co_return record_answer(200, std::vector<kg::SubmoduleListEntry>{});
    // `text` has two levels: the outer one is empty when there is nothing to list, the inner one
    // holds either the file's text or the read error.
    if (!*text) co_return http::error(500, text->error());
    const auto entries = kg::parse_gitmodules(**text);
    const kg::Args args{"submodule", "status"};
    auto out = co_await kg::run_git(*project, args);
    // A failed `git submodule status` is not an error here. Its output counts as empty text, so
    // the entries parsed from .gitmodules still reach submodule_list, just without status lines.
    const auto lines = kg::parse_submodule_status(out ? std::string_view(*out) : std::string_view());
    co_return record_answer(200, kg::submodule_list(entries, lines));
}

Task<http::Response> stage(const GitContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<StageRequest>(req);
    if (!body) co_return std::move(body.error());
    auto repo = co_await locked_repo(ctx, req);
    if (!repo) co_return std::move(repo.error());
    // `all` wins over `paths`: with {"all": true, "paths": ["x"]} everything is staged and the
    // paths are not even checked. {"all": false} alone falls through to the 400 below.
    if (body->all.value_or(false)) {
        auto staged = co_await kg::stage_all(repo->dirs.repo);
        co_return unit_answer(staged);
    }
    if (!body->paths) co_return http::error(400, "Either 'paths' or 'all: true' is required");
    if (auto refused = refuse_paths(*body->paths)) co_return std::move(*refused);
    auto staged = co_await kg::stage_paths(repo->dirs.repo, std::move(*body->paths));
    co_return unit_answer(staged);
}

Task<http::Response> unstage(const GitContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<UnstageRequest>(req);
    if (!body) co_return std::move(body.error());
    auto repo = co_await locked_repo(ctx, req);
    if (!repo) co_return std::move(repo.error());
    if (auto refused = refuse_paths(body->paths)) co_return std::move(*refused);
    // The paths are moved away here, so the check above has to come first.
    auto unstaged = co_await kg::unstage_paths(repo->dirs.repo, std::move(body->paths));
    co_return unit_answer(unstaged);
}

Task<http::Response> discard(const GitContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<DiscardRequest>(req);
    if (!body) co_return std::move(body.error());
    auto repo = co_await locked_repo(ctx, req);
    if (!repo) co_return std::move(repo.error());
    if (auto refused = refuse_paths(body->paths)) co_return std::move(*refused);
    auto discarded = co_await kg::discard_paths(repo->dirs.repo, std::move(body->paths));
    // `status_read` marks a failure to read the status, answered as 500; other failures of the
    // discard are 400.
    if (!discarded) co_return git_failure(discarded.error().status_read ? 500 : 400, discarded.error().error);
    co_return http::ok();
}

Task<http::Response> commit(const GitContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<CommitRequest>(req);
    if (!body) co_return std::move(body.error());
    // Trimming serves just this test: a message of blanks and newlines is refused before any lock
    // is taken, but an accepted one goes to git untrimmed.
    if (kg::trim(body->message).empty()) co_return http::error(400, "Commit message cannot be empty");
    auto repo = co_await locked_repo(ctx, req);
    if (!repo) co_return std::move(repo.error());
    // The fields are filled by position and the last two are both bool, so swapping amend and
    // skip_hooks would still compile. A flag left out of the body counts as false.
    kg::CommitOptions options{std::move(body->message), body->amend.value_or(false), body->skip_hooks.value_or(false)};
    auto committed = co_await kg::commit_with_backup(repo->dirs.repo, std::move(options));
    if (committed) co_return http::ok();
    // This refers into `committed`, which must therefore outlive the building of the answer.
    const kg::CommitFailure& failure = committed.error();
    if (failure.kind == kg::CommitFailure::Kind::status_read) co_return http::error(500, failure.message);
    // Beyond the message, the client learns whether its changes were restored and which recovery
    // ref, if there is one, was kept.
    co_return record_answer(400, CommitRefused{failure.message, failure.changes_restored, failure.recovery_ref});
}

}  // namespace kestrova::routes::git::status
