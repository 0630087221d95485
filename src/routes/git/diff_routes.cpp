#include "routes/git/diff_routes.hpp"

#include "git/compare_refs.hpp"
#include "git/diff_content.hpp"
#include "git/paths.hpp"
#include "git/runner.hpp"
#include "http/response.hpp"
#include "routes/git/answers.hpp"
#include "routes/git/history_routes.hpp"
#include "routes/git/route_steps.hpp"
#include "routes/query_params.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::routes::git::diff {

namespace fs = std::filesystem;
namespace kg = kestrova::git;

namespace {

using kg::working_tree_ref;

http::Response diff_answer(const std::string& diff) { return record_answer(200, DiffText{diff}); }

// Runs git and answers {"diff": output}, or `failure_status` with git's error.
Task<http::Response> diff_run(fs::path dir, kg::Args args, unsigned failure_status) {
    auto out = co_await kg::run_git(dir, args);
    if (!out) co_return git_failure(failure_status, out.error());
    co_return diff_answer(*out);
}

// The first of the named values that git could read as an option, refused.
std::optional<http::Response> refuse_refs(std::initializer_list<std::pair<std::string_view, std::string_view>> refs) {
    for (const auto& [name, value] : refs) {
        if (auto refused = refuse_option_like(name, value)) return refused;
    }
    return std::nullopt;
}

}  // namespace

Task<http::Response> get_diff(const GitContext& ctx, http::Request& req) {
    auto q = QueryRecord::read(req.query, {"path", "staged", "submodule"});
    if (!q) co_return std::move(q.error());
    auto path = q->required_text("path");
    if (!path) co_return std::move(path.error());
    auto staged = q->flag("staged");
    if (!staged) co_return std::move(staged.error());
    auto submodule = q->text("submodule");
    auto dirs = co_await repo_dirs(ctx, req, std::move(submodule));
    if (!dirs) co_return std::move(dirs.error());
    auto check = [&]() noexcept { return kg::resolve_path_in_project(dirs->repo, *path); };
    auto refusal = co_await util::run_blocking(check);
    if (refusal) co_return http::error(403, refusal->message);
    kg::Args args{"diff"};
    if (*staged) args.emplace_back("--cached");
    args.emplace_back("--");
    args.push_back(*path);
    co_return co_await diff_run(dirs->repo, std::move(args), 400);
}

Task<http::Response> get_diff_content(const GitContext& ctx, http::Request& req) {
    auto q = QueryRecord::read(req.query, {"path", "staged", "submodule"});
    if (!q) co_return std::move(q.error());
    auto path = q->required_text("path");
    if (!path) co_return std::move(path.error());
    auto staged = q->flag("staged");
    if (!staged) co_return std::move(staged.error());
    auto submodule = q->text("submodule");
    auto dirs = co_await repo_dirs(ctx, req, std::move(submodule));
    if (!dirs) co_return std::move(dirs.error());
    auto read = [&]() noexcept { return kg::diff_content(dirs->repo, *path, *staged); };
    auto content = co_await util::run_blocking(read);
    if (!content) co_return http::error(content.error().status, content.error().message);
    co_return record_answer(200, *content);
}

Task<http::Response> get_head_content(const GitContext& ctx, http::Request& req) {
    auto q = QueryRecord::read(req.query, {"path", "submodule"});
    if (!q) co_return std::move(q.error());
    auto path = q->required_text("path");
    if (!path) co_return std::move(path.error());
    auto submodule = q->text("submodule");
    auto dirs = co_await repo_dirs(ctx, req, std::move(submodule));
    if (!dirs) co_return std::move(dirs.error());
    auto read = [&]() noexcept { return kg::head_content(dirs->repo, *path); };
    auto content = co_await util::run_blocking(read);
    if (!content) co_return http::error(content.error().status, content.error().message);
    co_return record_answer(200, *content);
}

Task<http::Response> compare_file_diff(const GitContext& ctx, http::Request& req) {
    auto q = QueryRecord::read(req.query, {"from", "to", "path", "submodule"});
    if (!q) co_return std::move(q.error());
    auto from = q->required_text("from");
    if (!from) co_return std::move(from.error());
    auto to = q->required_text("to");
    if (!to) co_return std::move(to.error());
    auto path = q->required_text("path");
    if (!path) co_return std::move(path.error());
    auto submodule = q->text("submodule");
    auto dirs = co_await repo_dirs(ctx, req, std::move(submodule));
    if (!dirs) co_return std::move(dirs.error());
    if (auto refused = refuse_refs({{"from", *from}, {"to", *to}})) co_return std::move(*refused);
    auto args = kg::compare_file_diff_args(*from, *to, *path);
    co_return co_await diff_run(dirs->repo, std::move(args), 500);
}

Task<http::Response> compare_file_content(const GitContext& ctx, http::Request& req) {
    auto q = QueryRecord::read(req.query, {"from", "to", "path", "submodule"});
    if (!q) co_return std::move(q.error());
    auto from = q->required_text("from");
    if (!from) co_return std::move(from.error());
    auto to = q->required_text("to");
    if (!to) co_return std::move(to.error());
    auto path = q->required_text("path");
    if (!path) co_return std::move(path.error());
    auto submodule = q->text("submodule");
    auto dirs = co_await repo_dirs(ctx, req, std::move(submodule));
    if (!dirs) co_return std::move(dirs.error());
    if (auto refused = refuse_refs({{"from", *from}, {"to", *to}})) co_return std::move(*refused);

    const bool uses_working_tree = *from == working_tree_ref || *to == working_tree_ref;
    std::optional<std::string> working_text;
    if (uses_working_tree) {
        if (auto refused = kg::validate_relative_path(*path)) co_return http::error(400, *refused);
        auto read = [&]() noexcept { return kg::read_compared_working_file(dirs->repo, *path); };
        auto text = co_await util::run_blocking(read);
        if (!text) co_return http::error(text.error().status, text.error().message);
        working_text = std::move(*text);
    }
    std::optional<std::string> sides[2];
    const std::string* refs[2] = {&*from, &*to};
    for (int i = 0; i < 2; ++i) {
        if (*refs[i] == working_tree_ref) {
            sides[i] = working_text;
            continue;
        }
        const kg::Args args{"show", *refs[i] + ":" + *path};
        auto out = co_await kg::run_git(dirs->repo, args);
        if (out) sides[i] = std::move(*out);
    }
    auto content = kg::compare_content(*path, std::move(sides[0]), std::move(sides[1]));
    co_return record_answer(200, content);
}

Task<http::Response> diff_branch_files(const GitContext& ctx, http::Request& req) {
    auto q = QueryRecord::read(req.query, {"branch", "submodule"});
    if (!q) co_return std::move(q.error());
    auto branch = q->required_text("branch");
    if (!branch) co_return std::move(branch.error());
    auto submodule = q->text("submodule");
    auto dirs = co_await repo_dirs(ctx, req, std::move(submodule));
    if (!dirs) co_return std::move(dirs.error());
    if (auto refused = refuse_option_like("branch", *branch)) co_return std::move(*refused);
    const kg::Args args{"diff", *branch, "--name-status"};
    auto out = co_await kg::run_git(dirs->repo, args);
    if (!out) co_return git_failure(500, out.error());
    co_return file_list_response(kg::parse_name_status(*out));
}

Task<http::Response> diff_branch_file(const GitContext& ctx, http::Request& req) {
    auto q = QueryRecord::read(req.query, {"branch", "path", "submodule"});
    if (!q) co_return std::move(q.error());
    auto branch = q->required_text("branch");
    if (!branch) co_return std::move(branch.error());
    auto path = q->required_text("path");
    if (!path) co_return std::move(path.error());
    auto submodule = q->text("submodule");
    auto dirs = co_await repo_dirs(ctx, req, std::move(submodule));
    if (!dirs) co_return std::move(dirs.error());
    if (auto refused = refuse_option_like("branch", *branch)) co_return std::move(*refused);
    kg::Args args{"diff", *branch, "--", *path};
    co_return co_await diff_run(dirs->repo, std::move(args), 500);
}

Task<http::Response> compare_log(const GitContext& ctx, http::Request& req) {
    auto q = QueryRecord::read(req.query, {"from", "to", "submodule"});
    if (!q) co_return std::move(q.error());
    auto from = q->required_text("from");
    if (!from) co_return std::move(from.error());
    auto to = q->required_text("to");
    if (!to) co_return std::move(to.error());
    if (*from == working_tree_ref || *to == working_tree_ref)
        co_return log::commit_list_response(std::vector<kg::CommitEntry>{});
    auto submodule = q->text("submodule");
    auto dirs = co_await repo_dirs(ctx, req, std::move(submodule));
    if (!dirs) co_return std::move(dirs.error());
    if (auto refused = refuse_refs({{"from", *from}, {"to", *to}})) co_return std::move(*refused);
    const auto args = kg::compare_log_args(*from, *to);
    auto out = co_await kg::run_git(dirs->repo, args);
    if (!out) co_return git_failure(500, out.error());
    co_return log::commit_list_response(kg::parse_compare_log(*out));
}

Task<http::Response> compare_diff(const GitContext& ctx, http::Request& req) {
    auto q = QueryRecord::read(req.query, {"from", "to", "submodule"});
    if (!q) co_return std::move(q.error());
    auto from = q->required_text("from");
    if (!from) co_return std::move(from.error());
    auto to = q->required_text("to");
    if (!to) co_return std::move(to.error());
    auto submodule = q->text("submodule");
    auto dirs = co_await repo_dirs(ctx, req, std::move(submodule));
    if (!dirs) co_return std::move(dirs.error());
    if (auto refused = refuse_refs({{"from", *from}, {"to", *to}})) co_return std::move(*refused);
    const auto args = kg::compare_diff_args(*from, *to);
    auto out = co_await kg::run_git(dirs->repo, args);
    if (!out) co_return git_failure(500, out.error());
    co_return file_list_response(kg::parse_name_status(*out));
}

http::Response file_list_response(std::expected<std::vector<kg::NameStatusEntry>, http::Response> result) {
    if (!result) return std::move(result.error());
    return record_answer(200, *result);
}

}  // namespace kestrova::routes::git::diff
