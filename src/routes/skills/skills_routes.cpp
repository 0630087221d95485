/*
 * Answers the requests that list, read, write and delete a project's skills. The handlers that
 * work on one skill first check the query, then resolve the directories through the context, and
 * only then do the file work through util::run_blocking. Each step yields either a value or a
 * finished refusal, and the first refusal is returned as the answer.
 */
#include "routes/skills/skills_routes.hpp"

#include "http/body.hpp"
#include "record/api.hpp"
#include "routes/query_params.hpp"
#include "skills/skills.hpp"
#include "util/blocking_pool.hpp"
#include "util/utf8.hpp"

namespace kestrova::routes::skills {

namespace sk = kestrova::skills;

namespace {

// Holds owned strings, still unchecked when skill_query returns; a handler has to check both
// before any file work.
struct SkillQuery {
    std::string name;
    std::string source;
};

// The query's `name` and `source`, both required (a missing `name` is named first).
std::expected<SkillQuery, http::Response> skill_query(const http::Request& req) {
    // Each step returns its own refusal, so a query that lacks both fields is answered for the
    // name alone.
    auto query = QueryRecord::read(req.query, {"name", "source"});
    if (!query) return std::unexpected(std::move(query.error()));
    auto name = query->required_text("name");
    if (!name) return std::unexpected(std::move(name.error()));
    auto source = query->required_text("source");
    if (!source) return std::unexpected(std::move(source.error()));
    return SkillQuery{std::move(*name), std::move(*source)};
}

// Shared because delete_skill runs the same two checks in the opposite order and has to answer
// with the same texts.
const char* const invalid_name = "Invalid skill name";
const char* const invalid_source = "Invalid source, must be 'workspace' or 'user'";

// The name check, then the source check.
std::optional<http::Response> check_name_then_source(const SkillQuery& q) {
    if (!sk::is_valid_skill_name(q.name)) return http::error(400, invalid_name);
    if (!sk::is_valid_source(q.source)) return http::error(400, invalid_source);
    return std::nullopt;
}

// Resolves the project id from the path to its directory and pairs that with the home directory.
// An unknown project comes back as the context's own refusal. A missing id is looked up as an
// empty string.
Task<std::expected<sk::SkillRoots, http::Response>> roots_of(const SkillsContext& ctx, const http::Request& req) {
    std::string id(req.param("id").value_or(""));
    auto project = co_await ctx.project_dir(std::move(id));
    if (!project) co_return std::unexpected(std::move(project.error()));
    co_return sk::SkillRoots{std::move(*project), ctx.home_dir()};
}

http::Response error_answer(const sk::SkillError& e) { return http::error(e.status, e.message); }

// The framework's refusal of a raw body that is not UTF-8 text.
http::Response not_utf8_rejection(std::string_view body) {
    // at is the length of the valid prefix, and so the index of the first bad byte.
    std::size_t at = utf8::valid_prefix(body);
    std::string lossy;
    // The lossy text itself is not used, only where the conversion stopped. Stopping right at the
    // first bad byte means the body ends inside a character: "ab" plus the first byte of a longer
    // sequence gives "incomplete utf-8 byte sequence from index 2".
    const bool cut_off = utf8::append_lossy_complete(body, lossy) == at;
    std::string reason = cut_off ? "incomplete utf-8 byte sequence from index " + std::to_string(at)
                                 : "invalid utf-8 sequence of " + std::to_string(utf8::decode(body, at).length) +
                                       " bytes from index " + std::to_string(at);
    return http::text(400, "Request body didn't contain valid UTF-8: " + reason);
}

}  // namespace

Task<http::Response> list_skills(const SkillsContext& ctx, http::Request& req) {
    auto roots = co_await roots_of(ctx, req);
    if (!roots) co_return std::move(roots.error());
    // Capturing by reference is sound because the coroutine waits here, keeping its locals alive
    // until the work is done. As the lambda is noexcept, an exception inside it would end the
    // process. The other handlers follow the same pattern.
    auto list = co_await util::run_blocking([&]() noexcept { return sk::collect_skills(*roots); });
    co_return http::json_text(200, record::to_json_text(list));
}

Task<http::Response> read_skill_content(const SkillsContext& ctx, http::Request& req) {
    auto query = skill_query(req);
    if (!query) co_return std::move(query.error());
    // The name and source are settled before the project lookup, so a bad name is answered with
    // 400 even when the project does not exist.
    if (auto refused = check_name_then_source(*query)) co_return std::move(*refused);
    auto roots = co_await roots_of(ctx, req);
    if (!roots) co_return std::move(roots.error());
    auto text = co_await util::run_blocking(
        [&]() noexcept { return sk::read_skill_blocking(query->name, query->source, *roots); });
    if (!text) co_return error_answer(text.error());
    co_return http::text(200, std::move(*text));
}

Task<http::Response> write_skill_content(const SkillsContext& ctx, http::Request& req) {
    auto query = skill_query(req);
    if (!query) co_return std::move(query.error());
    // The body is read and checked as UTF-8 before the name and source, so a request wrong in both
    // ways is answered for its body. Only a missing query field is reported earlier.
    auto body = co_await http::read_body(req);
    if (!body) co_return std::move(body.error());
    if (!utf8::is_valid(*body)) co_return not_utf8_rejection(*body);
    if (auto refused = check_name_then_source(*query)) co_return std::move(*refused);
    auto roots = co_await roots_of(ctx, req);
    if (!roots) co_return std::move(roots.error());
    // The body is passed by reference too, so it must not be moved from before this await
    // completes.
    auto written = co_await util::run_blocking(
        [&]() noexcept { return sk::write_skill_blocking(query->name, query->source, *roots, *body); });
    if (!written) co_return error_answer(written.error());
    co_return http::ok();
}

Task<http::Response> delete_skill(const SkillsContext& ctx, http::Request& req) {
    auto query = skill_query(req);
    if (!query) co_return std::move(query.error());
    // This route checks the source first.
    if (!sk::is_valid_source(query->source)) co_return http::error(400, invalid_source);
    // With both values wrong, this route names the source, while reading and writing name the
    // skill name.
    if (!sk::is_valid_skill_name(query->name)) co_return http::error(400, invalid_name);
    auto roots = co_await roots_of(ctx, req);
    if (!roots) co_return std::move(roots.error());
    auto deleted = co_await util::run_blocking(
        [&]() noexcept { return sk::delete_skill_blocking(query->name, query->source, *roots); });
    // Status and message come from the skill code unchanged; success has no body.
    if (!deleted) co_return error_answer(deleted.error());
    co_return http::empty(204);
}

}  // namespace kestrova::routes::skills
