/*
 * Renames, copies, moves, deletes, trashes and creates entries of a project. Most handlers only
 * choose a file operation and pass it to one of two shared coroutines, one for a JSON body with
 * two paths and one for a single path in the query. Creation has its own coroutine, as it also
 * needs a flag from the body. In all of them the input is checked before the project lookup, and
 * the operation runs last, on the blocking pool.
 */
#include "files/entry_ops.hpp"
#include "http/json_body.hpp"
#include "routes/files/answers.hpp"
#include "routes/files/requests.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::routes::files {

namespace fs = kestrova::files;

namespace {

using PairOperation = std::expected<void, fs::FileError> (*)(std::string_view, std::string_view, std::string_view);
using PathOperation = std::expected<void, fs::FileError> (*)(std::string_view, std::string_view);

// The operations return no value, so success is a bare ok and a failure keeps the status and
// message of its FileError.
http::Response answer(const std::expected<void, fs::FileError>& result) {
    return result ? http::ok() : error_answer(result.error());
}

// A body of two required paths, `first` and `second` of record `Body`.
template <class Body>
Task<http::Response> run_pair(const FilesContext& ctx, http::Request& req, std::string Body::*first,
                              std::string Body::*second, std::string required_text, PairOperation operation) {
    auto body = co_await http::json_body<Body>(req);
    if (!body) co_return std::move(body.error());
    // The member pointers pick the two fields, so one template serves records with different field
    // names. The references point into body, which lives in the coroutine until the job is done.
    const std::string& from = (*body).*first;
    const std::string& to = (*body).*second;
    if (from.empty() || to.empty()) co_return http::error(400, required_text);
    auto project = co_await project_of(ctx, req);
    if (!project) co_return std::move(project.error());
    auto result = co_await util::run_blocking([&]() noexcept { return operation(*project, from, to); });
    co_return answer(result);
}

Task<http::Response> run_on_path(const FilesContext& ctx, http::Request& req, PathOperation operation) {
    auto path = required_path(req);
    if (!path) co_return std::move(path.error());
    auto project = co_await project_of(ctx, req);
    if (!project) co_return std::move(project.error());
    auto result = co_await util::run_blocking([&]() noexcept { return operation(*project, *path); });
    co_return answer(result);
}

}  // namespace

// Not a coroutine itself: it returns the task of run_pair. The message is therefore a by-value
// string there, owned by the task, while ctx and req must outlive it.
Task<http::Response> rename_path(const FilesContext& ctx, http::Request& req) {
    return run_pair(ctx, req, &RenameBody::old_path, &RenameBody::new_path, "old_path and new_path are required",
                    fs::rename_blocking);
}

Task<http::Response> copy_file(const FilesContext& ctx, http::Request& req) {
    return run_pair(ctx, req, &CopyMoveBody::source, &CopyMoveBody::destination, "source and destination are required",
                    fs::copy_blocking);
}

Task<http::Response> move_file(const FilesContext& ctx, http::Request& req) {
    return run_pair(ctx, req, &CopyMoveBody::source, &CopyMoveBody::destination, "source and destination are required",
                    fs::move_blocking);
}

Task<http::Response> delete_file(const FilesContext& ctx, http::Request& req) {
    return run_on_path(ctx, req, fs::delete_blocking);
}

// Takes the same input as delete_file and differs only in the operation.
Task<http::Response> trash_file(const FilesContext& ctx, http::Request& req) {
    return run_on_path(ctx, req, fs::move_to_trash_blocking);
}

Task<http::Response> create_file(const FilesContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<CreateBody>(req);
    if (!body) co_return std::move(body.error());
    if (body->path.empty()) co_return http::error(400, "path is required");
    auto project = co_await project_of(ctx, req);
    if (!project) co_return std::move(project.error());
    auto result = co_await util::run_blocking(
        [&]() noexcept { return fs::create_blocking(*project, body->path, body->is_dir); });
    co_return answer(result);
}

}  // namespace kestrova::routes::files
