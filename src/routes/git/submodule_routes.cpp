/*
 * Runs `git submodule` commands for a project and tells which commits a submodule moved between.
 * The four changing routes turn their body into arguments with submodule_args and leave the rest
 * to run_in_project, which finds the project, takes its write lock and runs git once.
 * submodule_diff takes no lock: it checks the path, then asks git for the old and the new commit
 * in separate commands.
 */
#include "routes/git/submodule_routes.hpp"
#include "git/error.hpp"
#include "git/paths.hpp"
#include "git/runner.hpp"
#include "git/text.hpp"
#include "http/json_body.hpp"
#include "http/response.hpp"
#include "routes/git/history_answers.hpp"
#include "routes/git/history_query.hpp"
#include "routes/git/requests.hpp"
#include "routes/git/route_steps.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::routes::git::submodules {

namespace fs = std::filesystem;
using kestrova::git::Args;

namespace {

// "submodule", the sub-command with its option, then the paths behind "--".
Args submodule_args(std::string command, std::optional<std::string> option, const std::vector<std::string>& paths) {
    Args args{"submodule", std::move(command)};
    // The option has to precede "--", since git reads what follows that as paths. "update" with
    // "--recursive" and the path "libs/a" gives: submodule update --recursive -- libs/a.
    if (option) args.push_back(std::move(*option));
    // With no paths the "--" is left out as well, and git itself picks the submodules to work on.
    if (!paths.empty()) {
        args.push_back("--");
        args.insert(args.end(), paths.begin(), paths.end());
    }
    return args;
}

// Runs one submodule command in the project's own repository under its write lock.
Task<http::Response> run_in_project(const GitContext& ctx, const http::Request& req, Args args,
                                    std::optional<std::chrono::milliseconds> limit) {
    auto project = co_await project_folder(ctx, req);
    if (!project) co_return std::move(project.error());
    // The lock is on the project's folder, not a submodule's, because the command runs in the
    // project. The path is copied, as run_git needs it again below.
    auto guard = co_await write_lock(ctx, *project);
    if (!guard) co_return http::error(503, "Request abandoned");
    kestrova::git::RunOptions options;
    // Of the routes here, just update passes a limit, the one set in the context.
    options.timeout = limit;
    auto result = co_await kestrova::git::run_git(*project, std::move(args), std::move(options));
    if (!result) co_return http::error(400, result.error().display());
    co_return http::success();
}

// An empty result means "no path arguments". It comes from `all` being true, even if paths are
// given too, and also from a body with neither field.
template <class Body>
std::vector<std::string> chosen_paths(const Body& body) {
    if (body.all.value_or(false) || !body.paths) return {};
    return *body.paths;
}

// The words of a git listing's first entry; the id sits at `index`.
std::optional<std::string> word_at(const std::expected<std::string, kestrova::git::GitError>& output,
                                   std::size_t index) {
    // A failed command and a listing with too few words both give nothing, so the caller can't
    // tell them apart.
    if (!output) return std::nullopt;
    const auto words = kestrova::git::split_whitespace(*output);
    if (words.size() <= index) return std::nullopt;
    return std::string(words[index]);
}

}  // namespace

Task<http::Response> init(const GitContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<SubmoduleInitRequest>(req);
    if (!body) co_return std::move(body.error());
    auto args = submodule_args("init", std::nullopt, chosen_paths(*body));
    co_return co_await run_in_project(ctx, req, std::move(args), std::nullopt);
}

Task<http::Response> sync(const GitContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<SubmoduleSyncRequest>(req);
    if (!body) co_return std::move(body.error());
    auto args = submodule_args("sync", std::nullopt, chosen_paths(*body));
    co_return co_await run_in_project(ctx, req, std::move(args), std::nullopt);
}

Task<http::Response> update(const GitContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<SubmoduleUpdateRequest>(req);
    if (!body) co_return std::move(body.error());
    std::optional<std::string> option;
    if (body->recursive.value_or(false)) option = "--recursive";
    // Missing paths become an empty list, so the command then names no submodule.
    auto args = submodule_args("update", std::move(option), body->paths.value_or(std::vector<std::string>{}));
    co_return co_await run_in_project(ctx, req, std::move(args), ctx.submodule_update_limit);
}

Task<http::Response> deinit(const GitContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<SubmoduleDeinitRequest>(req);
    if (!body) co_return std::move(body.error());
    // Refused before the lock is taken; otherwise the command would be built without a path.
    if (body->paths.empty()) co_return http::error(400, "At least one submodule path is required");
    std::optional<std::string> option;
    if (body->force.value_or(false)) option = "--force";
    auto args = submodule_args("deinit", std::move(option), body->paths);
    co_return co_await run_in_project(ctx, req, std::move(args), std::nullopt);
}

Task<http::Response> submodule_diff(const GitContext& ctx, http::Request& req) {
    auto query = QueryRecord::read(req.query, {"path", "staged"});
    if (!query) co_return std::move(query.error());
    auto path = query->required_text("path");
    if (!path) co_return std::move(path.error());
    auto staged = optional_flag(*query, "staged");
    if (!staged) co_return std::move(staged.error());
    auto project = co_await project_folder(ctx, req);
    if (!project) co_return std::move(project.error());
    const fs::path root = *project;
    const std::string relative = *path;
    // This check must come before the git calls, as `relative` is later joined to the root to form
    // a working folder. The references captured stay valid because the coroutine waits here for
    // the result.
    auto refusal = co_await util::run_blocking(
        [&]() noexcept { return kestrova::git::resolve_path_in_project(root, relative); });
    if (refusal) co_return http::error(400, refusal->message);

    SubmoduleDiff diff;
    Args recorded{"ls-tree", "HEAD", "--", relative};
    auto tree_entry = co_await kestrova::git::run_git(root, std::move(recorded));
    // An ls-tree line reads mode, type, id, path, as in "160000 commit <id> libs/a", so the id is
    // word 2. With no such entry in HEAD the old hash stays unset.
    diff.oldHash = word_at(tree_entry, 2);
    if (staged->value_or(false)) {
        Args in_index{"ls-files", "--stage", "--", relative};
        auto index_entry = co_await kestrova::git::run_git(root, std::move(in_index));
        // An ls-files --stage line reads mode, id, stage, path: it has no type word, so the id is
        // word 1.
        diff.newHash = word_at(index_entry, 1);
    } else {
        Args checked_out{"rev-parse", "HEAD"};
        // Run inside the submodule's folder, because in the root HEAD names the project's own
        // commit.
        auto head = co_await kestrova::git::run_git(root / relative, std::move(checked_out));
        // The output ends in a newline, which trim removes. If the command fails, the new hash
        // stays unset and the diff is still answered.
        if (head) diff.newHash = std::string(kestrova::git::trim(*head));
    }
    co_return history_answer(diff);
}

}  // namespace kestrova::routes::git::submodules
