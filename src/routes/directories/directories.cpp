/*
 * Serves the folder picker by handing requests to the functions of kestrova::directories and
 * writing their results as JSON with 200. Input that does not read is answered with the error
 * response its reader made, before any folder work starts. Listing, drives and creation run
 * through run_blocking, to keep slow disk work off the coroutine's thread, while home, completion
 * and the path check are called directly.
 */
#include "routes/directories/directories.hpp"

#include "directories/browse.hpp"
#include "directories/create_folder.hpp"
#include "http/json_body.hpp"
#include "record/api.hpp"
#include "routes/directories/answers.hpp"
#include "routes/directories/requests.hpp"
#include "routes/query_params.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::routes::directories {

namespace folders = kestrova::directories;

namespace {

template <class T>
http::Response ok_answer(const T& value) {
    return http::json_text(200, record::to_json_text(value));
}

}  // namespace

Task<http::Response> list_directory(http::Request& req) {
    auto query = QueryRecord::read(req.query, {"path", "include_files"});
    if (!query) co_return std::move(query.error());
    auto include_files = query->flag("include_files");
    if (!include_files) co_return std::move(include_files.error());
    auto path = query->text("path");
    // The lambda borrows path and include_files, which live in this coroutine's frame across the
    // co_await. Being noexcept, it must report failures through its result: an exception leaving
    // it would end the process.
    auto listed = co_await util::run_blocking([&]() noexcept { return folders::list_directory(path, *include_files); });
    if (!listed) co_return http::error(listed.error().status, listed.error().message);
    co_return ok_answer(*listed);
}

http::Response home_directory() { return ok_answer(HomeFolder{folders::home_directory()}); }

Task<http::Response> list_drives() {
    auto drives = co_await util::run_blocking([]() noexcept { return folders::list_drives(); });
    co_return ok_answer(drives);
}

Task<http::Response> create_directory(http::Request& req) {
    auto body = co_await http::json_body<CreateDirectoryRequest>(req);
    if (!body) co_return std::move(body.error());
    // body is borrowed by the lambda, so it must not be moved from or go out of scope before the
    // await is done.
    auto created = co_await util::run_blocking(
        [&]() noexcept { return folders::create_directory(body->parent, body->name); });
    if (!created) co_return http::error(created.error().status, created.error().message);
    co_return ok_answer(*created);
}

Task<http::Response> complete_path(http::Request& req) {
    auto query = QueryRecord::read(req.query, {"prefix"});
    if (!query) co_return std::move(query.error());
    auto prefix = query->required_text("prefix");
    if (!prefix) co_return std::move(prefix.error());
    co_return ok_answer(folders::complete_path(*prefix));
}

Task<http::Response> validate_path(http::Request& req) {
    auto body = co_await http::json_body<ValidatePathRequest>(req);
    if (!body) co_return std::move(body.error());
    // The outcome of the check is in the body; the code is 200 whatever it says.
    co_return ok_answer(folders::validate_path(body->path));
}

}  // namespace kestrova::routes::directories
