/*
 * Answers read-only diff requests for single files, branches and pairs of refs. Most handlers call
 * diff_target, which reads the query and then finds the repository folder, and they unpack the
 * required texts by position. They next refuse unsuitable refs or paths, run git or a blocking
 * read, and wrap the output as diff text, file contents or a list. One side of a comparison may be
 * working_tree_ref, which stands for the files on disk and needs its own handling wherever a
 * commit would be expected.
 */
#include "routes/git/diff_routes.hpp"

#include <array>
#include <vector>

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
    // The folder and arguments are taken by value, so they live in this coroutine's frame for as
    // long as git runs.
    auto out = co_await kg::run_git(dir, args);
    if (!out) co_return git_failure(failure_status, out.error());
    co_return diff_answer(*out);
}

// The first of the named values that git could read as an option, refused.
std::optional<http::Response> refuse_refs(std::initializer_list<std::pair<std::string_view, std::string_view>> refs) {
    // The list order decides which name the refusal mentions: if both "from" and "to" look like
    // options, the answer is about "from".
    for (const auto& [name, value] : refs) {
        if (auto refused = refuse_option_like(name, value)) return refused;
    }
    return std::nullopt;
}

// What a diff route reads before its own work: the texts it requires (each
// must be given; the first missing one is refused, in the order named), the
// "staged" flag where it takes one, and the optional "submodule".
template <std::size_t N>
struct DiffQuery {
    // Values sit in the order the names were passed, and handlers unpack them by position.
    // Reordering the names in a call without reordering its structured binding would swap values
    // silently.
    std::array<std::string, N> texts;
    // Stays false for routes that pass Staged::no.
    bool staged = false;
    // Moved out when the repository folder is looked up, so it holds no usable value afterwards;
    // the texts remain intact.
    std::optional<std::string> submodule;
};

// Chooses whether "staged" is among the keys given to QueryRecord::read and then parsed as a flag.
enum class Staged { no, read };

// The names are plain arguments: a braced list of them in a co_await
// expression would be an array temporary, which g++ 12 cannot compile there.
template <typename... Names>
std::expected<DiffQuery<sizeof...(Names)>, http::Response> read_diff_query(const http::Request& req, Staged staged,
                                                                           Names... names) {
    // The number of names fixes the array size at compile time: "from", "to", "path" gives N = 3,
    // and a binding with a different number of variables does not compile.
    constexpr std::size_t N = sizeof...(Names);
    const std::array<std::string_view, N> required{names...};
    // For get_diff the keys become "path", "staged", "submodule"; for compare_diff they are
    // "from", "to", "submodule".
    std::vector<std::string_view> keys(required.begin(), required.end());
    if (staged == Staged::read) keys.emplace_back("staged");
    keys.emplace_back("submodule");
    auto q = QueryRecord::read(req.query, keys);
    if (!q) return std::unexpected(std::move(q.error()));
    DiffQuery<N> out;
    for (std::size_t i = 0; i < N; ++i) {
        auto text = q->required_text(required[i]);
        if (!text) return std::unexpected(std::move(text.error()));
        out.texts[i] = std::move(*text);
    }
    if (staged == Staged::read) {
        auto flag = q->flag("staged");
        if (!flag) return std::unexpected(std::move(flag.error()));
        out.staged = *flag;
    }
    out.submodule = q->text("submodule");
    return out;
}

template <std::size_t N>
struct DiffTarget {
    DiffQuery<N> query;
    RepoDirs dirs;
};

// The query read, then the folders of its project and submodule.
template <std::size_t N>
Task<std::expected<DiffTarget<N>, http::Response>> with_repo_dirs(const GitContext& ctx, const http::Request& req,
                                                                  std::expected<DiffQuery<N>, http::Response> query) {
    // A query error is passed on before any folder lookup, so a missing parameter is reported even
    // when the project is unknown too.
    if (!query) co_return std::unexpected(std::move(query.error()));
    auto dirs = co_await repo_dirs(ctx, req, std::move(query->submodule));
    if (!dirs) co_return std::unexpected(std::move(dirs.error()));
    DiffTarget<N> target{std::move(*query), std::move(*dirs)};
    co_return target;
}

// read_diff_query, then the folders of its project and submodule.
template <typename... Names>
Task<std::expected<DiffTarget<sizeof...(Names)>, http::Response>> diff_target(const GitContext& ctx,
                                                                              const http::Request& req, Staged staged,
                                                                              Names... required) {
    // This is a plain function, not a coroutine: the query is parsed during the call and its
    // result moves into the frame of with_repo_dirs. The context and request are still references
    // there, so they must live until the returned task finishes.
    return with_repo_dirs(ctx, req, read_diff_query(req, staged, required...));
}

}  // namespace

Task<http::Response> get_diff(const GitContext& ctx, http::Request& req) {
    auto target = co_await diff_target(ctx, req, Staged::read, "path");
    if (!target) co_return std::move(target.error());
    const auto& [path] = target->query.texts;
    const fs::path& repo = target->dirs.repo;
    // The path is checked on the blocking pool before git sees it, and a refusal here is a 403.
    auto check = [&]() noexcept { return kg::resolve_path_in_project(repo, path); };
    auto refusal = co_await util::run_blocking(check);
    if (refusal) co_return http::error(403, refusal->message);
    kg::Args args{"diff"};
    if (target->query.staged) args.emplace_back("--cached");
    // The separator makes git take what follows as a path, even if it starts with a dash or
    // matches a branch name. A staged request for a.txt runs "diff --cached -- a.txt".
    args.emplace_back("--");
    args.push_back(path);
    co_return co_await diff_run(repo, std::move(args), 400);
}

Task<http::Response> get_diff_content(const GitContext& ctx, http::Request& req) {
    auto target = co_await diff_target(ctx, req, Staged::read, "path");
    if (!target) co_return std::move(target.error());
    const auto& [path] = target->query.texts;
    // The lambda borrows from target, which stays alive in this frame while the pool works.
    auto read = [&]() noexcept { return kg::diff_content(target->dirs.repo, path, target->query.staged); };
    auto content = co_await util::run_blocking(read);
    if (!content) co_return http::error(content.error().status, content.error().message);
    co_return record_answer(200, *content);
}

Task<http::Response> get_head_content(const GitContext& ctx, http::Request& req) {
    auto target = co_await diff_target(ctx, req, Staged::no, "path");
    if (!target) co_return std::move(target.error());
    const auto& [path] = target->query.texts;
    auto read = [&]() noexcept { return kg::head_content(target->dirs.repo, path); };
    auto content = co_await util::run_blocking(read);
    if (!content) co_return http::error(content.error().status, content.error().message);
    co_return record_answer(200, *content);
}

Task<http::Response> compare_file_diff(const GitContext& ctx, http::Request& req) {
    auto target = co_await diff_target(ctx, req, Staged::no, "from", "to", "path");
    if (!target) co_return std::move(target.error());
    const auto& [from, to, path] = target->query.texts;
    const fs::path& repo = target->dirs.repo;
    // Both refs become git arguments, so option-like values must be refused before the argument
    // list is built.
    if (auto refused = refuse_refs({{"from", from}, {"to", to}})) co_return std::move(*refused);
    auto args = kg::compare_file_diff_args(from, to, path);
    co_return co_await diff_run(repo, std::move(args), 500);
}

Task<http::Response> compare_file_content(const GitContext& ctx, http::Request& req) {
    auto target = co_await diff_target(ctx, req, Staged::no, "from", "to", "path");
    if (!target) co_return std::move(target.error());
    const auto& [from, to, path] = target->query.texts;
    const fs::path& repo = target->dirs.repo;
    if (auto refused = refuse_refs({{"from", from}, {"to", to}})) co_return std::move(*refused);

    const bool uses_working_tree = from == working_tree_ref || to == working_tree_ref;
    std::optional<std::string> working_text;
    // The file on disk is read once, even if both sides name the working tree. The path is
    // validated only in this case, because otherwise it reaches git solely as part of a "ref:path"
    // object name.
    if (uses_working_tree) {
        if (auto refused = kg::validate_relative_path(path)) co_return http::error(400, *refused);
        auto read = [&]() noexcept { return kg::read_compared_working_file(repo, path); };
        auto text = co_await util::run_blocking(read);
        if (!text) co_return http::error(text.error().status, text.error().message);
        working_text = std::move(*text);
    }
    // Index 0 is the "from" side and index 1 the "to" side. With from "main", to the working tree
    // and path "a.txt", the first is filled by "git show main:a.txt" and the second from disk.
    std::optional<std::string> sides[2];
    const std::string* refs[2] = {&from, &to};
    for (int i = 0; i < 2; ++i) {
        if (*refs[i] == working_tree_ref) {
            // Copied, not moved, since the other side may need the same text.
            sides[i] = working_text;
            continue;
        }
        const kg::Args args{"show", *refs[i] + ":" + path};
        auto out = co_await kg::run_git(repo, args);
        // A failed run leaves the side unset instead of ending the request, so a file that exists
        // at only one of the refs can still be compared.
        if (out) sides[i] = std::move(*out);
    }
    auto content = kg::compare_content(path, std::move(sides[0]), std::move(sides[1]));
    co_return record_answer(200, content);
}

Task<http::Response> diff_branch_files(const GitContext& ctx, http::Request& req) {
    auto target = co_await diff_target(ctx, req, Staged::no, "branch");
    if (!target) co_return std::move(target.error());
    const auto& [branch] = target->query.texts;
    if (auto refused = refuse_option_like("branch", branch)) co_return std::move(*refused);
    // With a single ref, git diff compares that ref with the working tree, so uncommitted changes
    // to tracked files are listed as well.
    const kg::Args args{"diff", branch, "--name-status"};
    auto out = co_await kg::run_git(target->dirs.repo, args);
    if (!out) co_return git_failure(500, out.error());
    co_return file_list_response(kg::parse_name_status(*out));
}

Task<http::Response> diff_branch_file(const GitContext& ctx, http::Request& req) {
    auto target = co_await diff_target(ctx, req, Staged::no, "branch", "path");
    if (!target) co_return std::move(target.error());
    const auto& [branch, path] = target->query.texts;
    if (auto refused = refuse_option_like("branch", branch)) co_return std::move(*refused);
    // The same comparison limited to one path; the separator keeps the path from being read as a
    // ref or option.
    kg::Args args{"diff", branch, "--", path};
    co_return co_await diff_run(target->dirs.repo, std::move(args), 500);
}

Task<http::Response> compare_log(const GitContext& ctx, http::Request& req) {
    // Reads the query without diff_target so that a working-tree comparison gets its empty list
    // before any project lookup.
    auto query = read_diff_query(req, Staged::no, "from", "to");
    if (!query) co_return std::move(query.error());
    const auto& [from, to] = query->texts;
    // Nothing is committed on the working tree's side.
    if (from == working_tree_ref || to == working_tree_ref)
        co_return log::commit_list_response(std::vector<kg::CommitEntry>{});
    auto dirs = co_await repo_dirs(ctx, req, std::move(query->submodule));
    if (!dirs) co_return std::move(dirs.error());
    // Still valid after the move above, which took only the submodule and left the texts that from
    // and to refer to.
    if (auto refused = refuse_refs({{"from", from}, {"to", to}})) co_return std::move(*refused);
    const auto args = kg::compare_log_args(from, to);
    auto out = co_await kg::run_git(dirs->repo, args);
    if (!out) co_return git_failure(500, out.error());
    co_return log::commit_list_response(kg::parse_compare_log(*out));
}

Task<http::Response> compare_diff(const GitContext& ctx, http::Request& req) {
    auto target = co_await diff_target(ctx, req, Staged::no, "from", "to");
    if (!target) co_return std::move(target.error());
    const auto& [from, to] = target->query.texts;
    if (auto refused = refuse_refs({{"from", from}, {"to", to}})) co_return std::move(*refused);
    // Refs are checked by now, and the output is parsed as name-status lines, so these arguments
    // must keep producing that format.
    const auto args = kg::compare_diff_args(from, to);
    auto out = co_await kg::run_git(target->dirs.repo, args);
    if (!out) co_return git_failure(500, out.error());
    co_return file_list_response(kg::parse_name_status(*out));
}

// Taking the expected type lets callers pass the parser's result directly. An empty list counts as
// success and is still answered with 200.
http::Response file_list_response(std::expected<std::vector<kg::NameStatusEntry>, http::Response> result) {
    if (!result) return std::move(result.error());
    return record_answer(200, *result);
}

}  // namespace kestrova::routes::git::diff
