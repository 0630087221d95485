/*
 * Answers the HTTP requests on a project's change proposals. A handler first reads the query or
 * JSON body where it takes one, then turns the {id} of the path into a folder through the context,
 * runs the file work as a blocking-pool job and writes the result as JSON or a plain ok. A step
 * that fails ends the handler with its error response, so the later steps don't run.
 */
#include "routes/specs/specs_routes.hpp"

#include <charconv>

#include "http/json_body.hpp"
#include "record/engine.hpp"
#include "routes/query_params.hpp"
#include "specs/changes.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::routes::specs {

namespace sp = kestrova::specs;
namespace fs = std::filesystem;

namespace {

Task<std::expected<std::string, http::Response>> project_of(const SpecsContext& ctx, const http::Request& req) {
    std::string id(req.param("id").value_or(""));
    co_return co_await ctx.project_dir(std::move(id));
}

std::string name_of(const http::Request& req) { return std::string(req.param("name").value_or("")); }

http::Response error_answer(const sp::SpecError& e) { return http::error(e.status, e.message); }

// A page number of the query: decimal, a leading "+" allowed, at most 2^32 - 1.
std::expected<std::optional<std::uint32_t>, http::Response> page_number(const QueryRecord& query,
                                                                        std::string_view key) {
    // Two layers tell three cases apart: an absent key gives an empty optional, a good number a
    // filled one, and a bad one the error response.
    auto text = query.text(key);
    if (!text) return std::optional<std::uint32_t>{};
    std::string_view digits = *text;
    // std::from_chars takes no leading plus, so one is cut here: "+7" reads as 7, while "++7"
    // still fails as an invalid digit.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The empty case is tested first because from_chars reports it as a plain invalid argument;
    // both "" and "+" end here.
    if (digits.empty())
        return std::unexpected(query_rejection(std::string(key) + ": cannot parse integer from empty string"));
    if (ec == std::errc::result_out_of_range)
        return std::unexpected(query_rejection(std::string(key) + ": number too large to fit in target type"));
    // from_chars stops at the first non-digit without an error, so the end must be compared too:
    // "12x" gives 12 with the end at "x" and is refused. A minus sign is refused as well, since
    // the type is unsigned.
    if (ec != std::errc() || end != digits.data() + digits.size())
        return std::unexpected(query_rejection(std::string(key) + ": invalid digit found in string"));
    return std::optional<std::uint32_t>{value};
}

}  // namespace

Task<http::Response> list_changes(const SpecsContext& ctx, http::Request& req) {
    auto query = QueryRecord::read(req.query, {"q"});
    if (!query) co_return std::move(query.error());
    auto project = co_await project_of(ctx, req);
    if (!project) co_return std::move(project.error());
    fs::path dir = *project;
    // The job borrows dir by reference. It lives in the coroutine frame, which has to outlast the
    // job, and noexcept means that an exception leaving the scan would end the process.
    auto changes = co_await util::run_blocking([&]() noexcept { return sp::scan_changes_blocking(dir); });
    changes = sp::filter_by_name(std::move(changes), query->text("q"));
    co_return http::json_text(200, record::to_json_text(changes));
}

Task<http::Response> spec_library(const SpecsContext& ctx, http::Request& req) {
    auto query = QueryRecord::read(req.query, {"q", "page", "per_page"});
    if (!query) co_return std::move(query.error());
    // Both numbers are checked before the project lookup, so a bad page is reported even for an
    // unknown project.
    auto page = page_number(*query, "page");
    if (!page) co_return std::move(page.error());
    auto per_page = page_number(*query, "per_page");
    if (!per_page) co_return std::move(per_page.error());
    auto project = co_await project_of(ctx, req);
    if (!project) co_return std::move(project.error());
    fs::path dir = *project;
    auto library = co_await util::run_blocking([&]() noexcept { return sp::scan_library_blocking(dir); });
    // The name filter runs before the paging, so pages are cut from the matching entries and not
    // from the whole library.
    auto found = sp::library_page(sp::filter_by_name(std::move(library), query->text("q")), *page, *per_page);
    co_return http::json_text(200, record::to_json_text(found));
}

Task<http::Response> get_change(const SpecsContext& ctx, http::Request& req) {
    auto project = co_await project_of(ctx, req);
    if (!project) co_return std::move(project.error());
    fs::path dir = *project;
    std::string name = name_of(req);
    auto change = co_await util::run_blocking([&]() noexcept { return sp::read_change_blocking(dir, name); });
    if (!change) co_return error_answer(change.error());
    co_return http::json_text(200, record::to_json_text(*change));
}

Task<http::Response> toggle_task(const SpecsContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<ToggleTaskBody>(req);
    if (!body) co_return std::move(body.error());
    auto project = co_await project_of(ctx, req);
    if (!project) co_return std::move(project.error());
    fs::path dir = *project;
    std::string name = name_of(req);
    auto toggled = co_await util::run_blocking(
        [&]() noexcept { return sp::toggle_task_blocking(dir, name, body->taskIndex, body->checked); });
    if (!toggled) co_return error_answer(toggled.error());
    co_return http::ok();
}

Task<http::Response> archive_change(const SpecsContext& ctx, http::Request& req) {
    auto project = co_await project_of(ctx, req);
    if (!project) co_return std::move(project.error());
    fs::path dir = *project;
    std::string name = name_of(req);
    // Fetched before the job starts, so the job works with a finished string and doesn't call into
    // the context.
    std::string date = ctx.utc_date();
    auto archived = co_await util::run_blocking(
        [&]() noexcept { return sp::archive_change_blocking(dir, name, date); });
    if (!archived) co_return error_answer(archived.error());
    co_return http::ok();
}

}  // namespace kestrova::routes::specs

KESTROVA_RECORD_READER(kestrova::routes::specs::ToggleTaskBody)
