/*
 * Answers text searches in a project folder, either as one JSON page or as server-sent events.
 * Both handlers turn the request into search options, find the project folder through the settings
 * and then hand over to the ripgrep layer; a failed step ends the handler with its error response.
 * The paged search runs on the blocking pool, while the streamed one runs in the producer
 * coroutine that feeds the event sink.
 */
#include "routes/search/search.hpp"

#include <algorithm>

#include "http/json_body.hpp"
#include "http/sse.hpp"
#include "record/api.hpp"
#include "routes/project_folder.hpp"
#include "routes/query_params.hpp"
#include "routes/search/requests.hpp"
#include "search/paged_search.hpp"
#include "search/streamed_search.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::routes::search {

namespace rg_search = kestrova::search;

namespace {

http::Response search_error(const rg_search::SearchError& error) { return http::error(error.status, error.message); }

struct StreamQuery {
    rg_search::SearchOptions options;
    std::optional<std::string> path;
};

// Reads q, then the three flags, then the two optional texts, and stops at the first refusal with
// its response, so the caller never gets a half-filled query.
std::expected<StreamQuery, http::Response> read_stream_query(std::string_view query_text) {
    auto query = QueryRecord::read(query_text, {"q", "path", "caseSensitive", "regex", "wholeWord", "fileMask"});
    if (!query) return std::unexpected(std::move(query.error()));
    auto q = query->required_text("q");
    if (!q) return std::unexpected(std::move(q.error()));
    StreamQuery out;
    out.options.q = std::move(*q);
    // Pairs each key with the address of the option it fills, so one loop body handles all three:
    // wholeWord, for instance, writes out.options.whole_word.
    for (auto [key, flag] : {std::pair{"caseSensitive", &out.options.case_sensitive},
                             std::pair{"regex", &out.options.regex}, std::pair{"wholeWord", &out.options.whole_word}}) {
        auto value = query->flag(key);
        if (!value) return std::unexpected(std::move(value.error()));
        *flag = *value;
    }
    out.options.file_mask = query->text("fileMask");
    out.path = query->text("path");
    return out;
}

}  // namespace

Task<http::Response> search_in_path(const SearchContext& ctx, http::Request& req) {
    const rg_search::RgProgram& rg = *ctx.rg;
    auto body = co_await http::json_body<SearchInPathRequest>(req);
    if (!body) co_return std::move(body.error());
    // Stands before the folder lookup, so an empty q gets status 200 even when the project id is
    // unknown.
    if (body->q.empty()) co_return http::json_text(200, record::to_json_text(rg_search::SearchPage{}));

    auto project_dir = co_await project_folder_or_answer(ctx.settings, std::string(req.param("id").value_or("")));
    if (!project_dir) co_return std::move(project_dir.error());

    // The texts are moved out of the body and must not be read from it afterwards.
    rg_search::PagedSearchRequest request{.options = {.q = std::move(body->q),
                                                      .regex = body->regex,
                                                      .case_sensitive = body->caseSensitive,
                                                      .whole_word = body->wholeWord,
                                                      .file_mask = std::move(body->fileMask)},
                                          .path = std::move(body->path),
                                          .offset = body->offset,
                                          .limit = std::min(body->limit, rg_search::max_page_limit)};
    // The lambda may capture by reference because this coroutine waits here for the result, which
    // keeps project_dir and request alive. Being noexcept, it would end the process if an
    // exception left the search.
    auto page = co_await util::run_blocking(
        [&]() noexcept { return rg_search::run_rg_search(rg, *project_dir, request); });
    if (!page) co_return search_error(page.error());
    co_return http::json_text(200, record::to_json_text(*page));
}

Task<http::Response> search_in_path_stream(const SearchContext& ctx, http::Request& req) {
    const rg_search::RgProgram& rg = *ctx.rg;
    auto query = read_stream_query(req.query);
    if (!query) co_return std::move(query.error());
    auto project_dir = co_await project_folder_or_answer(ctx.settings, std::string(req.param("id").value_or("")));
    if (!project_dir) co_return std::move(project_dir.error());
    // Resolved before the stream begins, so a bad path can still be answered with an error status.
    auto search_dir = rg_search::resolve_search_dir(*project_dir, query->path);
    if (!search_dir) co_return search_error(search_dir.error());

    // The producer goes into the response and is used after this handler's locals are gone, so it
    // owns the directory and the query; rg is only referenced and has to outlive the stream.
    auto produce = [&rg, dir = std::move(*search_dir), query = std::move(*query)](http::SseSink& sink) -> Task<void> {
        rg_search::EmitSearchEvent emit = [&sink](const rg_search::SearchEvent& event) -> Task<bool> {
            http::SseEvent sse_event{.event = event.name, .data = event.data};
            co_return co_await sink.send(sse_event);
        };
        co_await rg_search::stream_search(rg, dir, query.options, query.path, std::move(emit));
    };
    co_return http::sse(std::move(produce));
}

}  // namespace kestrova::routes::search
