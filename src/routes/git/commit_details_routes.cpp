/*
 * Answers two questions about one commit: its metadata with change counts, and the files it
 * touched. Both handlers start with commit_target, which yields a folder and a checked hash, and
 * then run git there. A commit without parents has no earlier side to diff, so a failed run
 * against the parent is repeated against the empty tree. Only a git failure that leaves no main
 * answer reaches deciding_failure; missing counts do not fail the request.
 */
#include <limits>

#include "git/error.hpp"
#include "git/history_text.hpp"
#include "git/runner.hpp"
#include "git/text.hpp"
#include "http/response.hpp"
#include "routes/git/history_answers.hpp"
#include "routes/git/history_routes.hpp"
#include "routes/git/route_steps.hpp"
#include "routes/query_params.hpp"

namespace kestrova::routes::git::log {

namespace fs = std::filesystem;
using kestrova::git::Args;

namespace {

// The object id of the empty tree in a SHA-1 repository.
constexpr std::string_view sha1_empty_tree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";

// The "before" side of a commit without parents; asked of git, as a SHA-256
// repository names the empty tree differently.
Task<std::string> empty_tree(const fs::path& dir) {
    // Hashing empty input as a tree gives the id in the repository's own hash format; without -w
    // nothing is written. A failed run or blank output falls back to the SHA-1 constant.
    Args args{"hash-object", "-t", "tree", "/dev/null"};
    auto id = co_await kestrova::git::run_git(dir, std::move(args));
    if (!id || kestrova::git::trim(*id).empty()) co_return std::string(sha1_empty_tree);
    co_return std::string(kestrova::git::trim(*id));
}

// The status depends on git's message: text containing "unknown revision" gives 404, and any other
// failure gives 500.
http::Response deciding_failure(const kestrova::git::GitError& error) {
    const std::string text = error.display();
    return http::error(text.find("unknown revision") != std::string::npos ? 404 : 500, text);
}

struct CommitTarget {
    fs::path dir;
    std::string hash;
};

// The common first steps: query, project, submodule, then the hash check.
Task<std::expected<CommitTarget, http::Response>> commit_target(const GitContext& ctx, http::Request& req) {
    auto query = QueryRecord::read(req.query, {"submodule", "hash"});
    if (!query) co_return std::unexpected(std::move(query.error()));
    // A missing hash is refused before the project is looked up, while a malformed one is refused
    // only after both folders are found. An unknown project thus wins over a malformed hash.
    auto hash = query->required_text("hash");
    if (!hash) co_return std::unexpected(std::move(hash.error()));
    auto project = co_await project_folder(ctx, req);
    if (!project) co_return std::unexpected(std::move(project.error()));
    auto submodule = query->text("submodule");
    auto dir = co_await submodule_folder(*project, std::move(submodule));
    if (!dir) co_return std::unexpected(std::move(dir.error()));
    if (!kestrova::git::is_hex_text(*hash)) co_return std::unexpected(http::error(404, "Invalid commit hash"));
    co_return CommitTarget{std::move(*dir), std::move(*hash)};
}

Task<kestrova::git::CommitStats> commit_stats(const fs::path& dir, const std::string& hash) {
    // For hash abc1 the range is "abc1^..abc1", the change from its first parent. A root commit
    // has no "abc1^", so git fails and the empty tree takes the parent's place.
    Args against_parent{"diff", "--shortstat", hash + "^.." + hash};
    auto stat = co_await kestrova::git::run_git(dir, std::move(against_parent));
    if (!stat) {
        std::string before = co_await empty_tree(dir);
        Args against_empty{"diff", "--shortstat", std::move(before), hash};
        stat = co_await kestrova::git::run_git(dir, std::move(against_empty));
    }
    // When both runs fail the caller gets default counts and no error.
    if (!stat) co_return kestrova::git::CommitStats{};
    co_return kestrova::git::parse_shortstat(*stat);
}

}  // namespace

Task<http::Response> get_commit_detail(const GitContext& ctx, http::Request& req) {
    auto target = co_await commit_target(ctx, req);
    if (!target) co_return std::move(target.error());
    // NUL separates the fields because a subject or body can hold any other character, line breaks
    // included. The order here must match the indexes read below.
    Args args{"show", "-s", "--format=%H%x00%an%x00%ae%x00%aI%x00%s%x00%b%x00%P", target->hash};
    auto output = co_await kestrova::git::run_git(target->dir, std::move(args));
    if (!output) co_return deciding_failure(output.error());
    const auto fields = kestrova::git::split_fields(kestrova::git::trim(*output), '\0', 7);
    if (fields.size() < 7) co_return http::error(500, "Failed to parse commit details");
    CommitDetail detail;
    detail.hash = fields[0];
    detail.author = fields[1];
    detail.email = fields[2];
    detail.date = fields[3];
    detail.subject = fields[4];
    detail.body = kestrova::git::trim(fields[5]);
    // A root commit leaves this field empty and keeps an empty parent list; a merge prints "p1
    // p2", which becomes two entries.
    if (!fields[6].empty())
        for (auto parent : kestrova::git::split_fields(fields[6], ' ', std::numeric_limits<std::size_t>::max()))
            detail.parents.emplace_back(parent);
    detail.stats = co_await commit_stats(target->dir, target->hash);
    co_return history_answer(detail);
}

Task<http::Response> get_commit_files(const GitContext& ctx, http::Request& req) {
    auto target = co_await commit_target(ctx, req);
    if (!target) co_return std::move(target.error());
    // --root lists the files of a commit without parents against the empty tree.
    Args args{"diff-tree", "--no-commit-id", "-r", "--root", "--name-status", "-M", target->hash};
    auto output = co_await kestrova::git::run_git(target->dir, std::move(args));
    if (!output) {
        // Any failure leads here, not just a missing parent, so the second run's error decides the
        // status.
        std::string before = co_await empty_tree(target->dir);
        Args against_empty{"diff-tree", "--no-commit-id", "-r", "--name-status", "-M", std::move(before), target->hash};
        output = co_await kestrova::git::run_git(target->dir, std::move(against_empty));
        if (!output) co_return deciding_failure(output.error());
    }
    co_return history_list_answer(kestrova::git::parse_commit_files(*output));
}

}  // namespace kestrova::routes::git::log
