/*
 * Serves a repository's commit log, graph pages, commit count and author list by running git. Each
 * handler checks its query keys first and then finds the project, so a malformed query is answered
 * without a lookup. The graph, count and author handlers next try a shared cache and run git only
 * on a miss, though a graph request for a hash skips the cache; get_log runs git each time.
 * Failures return before the store step, so only successful results are kept.
 */
#include <algorithm>

#include "git/error.hpp"
#include "git/graph_page.hpp"
#include "git/history_text.hpp"
#include "git/runner.hpp"
#include "http/response.hpp"
#include "record/api.hpp"
#include "routes/git/graph_cursor.hpp"
#include "routes/git/history_answers.hpp"
#include "routes/git/history_query.hpp"
#include "routes/git/history_routes.hpp"
#include "routes/git/route_steps.hpp"

namespace kestrova::routes::git::log {

namespace fs = std::filesystem;
using kestrova::git::Args;
using kestrova::git::GitError;
using Clock = std::chrono::steady_clock;

namespace {

// The filters of the graph and count routes, with the digest of every key.
struct FilterQuery {
    kestrova::git::HistoryFilters filters;
    // Kept as optionals beside the plain flags in filters because the digest tells absent from
    // false: a query with no_merges=false and one without the key select the same commits but get
    // separate cache entries.
    std::optional<bool> first_parent, no_merges, case_sensitive, regex;
    std::optional<std::string> submodule;

    // The order is fixed and absent values are mixed in too, so the same text given as branch or
    // as author yields different input to the digest. A filter added to the query must be added
    // here as well, or differing queries would share an entry.
    void digest(QueryDigest& d) const {
        d.add(filters.branch).add(filters.author).add(filters.after).add(filters.before).add(filters.path);
        d.add(filters.search).add(first_parent).add(no_merges).add(case_sensitive).add(regex).add(submodule);
    }
};

std::expected<FilterQuery, http::Response> read_filters(const QueryRecord& query) {
    FilterQuery q;
    q.filters.branch = query.text("branch");
    q.filters.author = query.text("author");
    q.filters.after = query.text("after");
    q.filters.before = query.text("before");
    q.filters.path = query.text("path");
    q.filters.search = query.text("search");
    q.submodule = query.text("submodule");
    // Pairs each key with the member it fills, so the four flags share one check; the first
    // invalid flag ends the reading with its rejection.
    for (auto [key, flag] : {std::pair{"first_parent", &q.first_parent}, std::pair{"no_merges", &q.no_merges},
                             std::pair{"case_sensitive", &q.case_sensitive}, std::pair{"regex", &q.regex}}) {
        auto value = optional_flag(query, key);
        if (!value) return std::unexpected(std::move(value.error()));
        *flag = *value;
    }
    // For git itself, an absent flag means false.
    q.filters.first_parent = q.first_parent.value_or(false);
    q.filters.no_merges = q.no_merges.value_or(false);
    q.filters.case_sensitive = q.case_sensitive.value_or(false);
    q.filters.regex = q.regex.value_or(false);
    return q;
}

// An entry aged exactly cache_lifetime is already stale. The steady clock keeps changes of the
// system time from stretching or cutting the lifetime.
bool fresh(Clock::time_point stored_at, const GitContext& ctx) { return Clock::now() - stored_at < ctx.cache_lifetime; }

// Joins commit i with layout row i and moves the contents out of both lists, which is why they are
// taken by value.
std::vector<GraphCommit> attach_layout(std::vector<kestrova::git::ParsedCommit> commits,
                                       std::vector<kestrova::git::RowLayout> rows) {
    std::vector<GraphCommit> out;
    // The shorter list decides: three commits with two rows give two results, and no index runs
    // past either end.
    const std::size_t n = std::min(commits.size(), rows.size());
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        auto& c = commits[i];
        auto& r = rows[i];
        out.push_back({std::move(c.hash), std::move(c.short_hash), std::move(c.parents), std::move(c.author),
                       std::move(c.email), std::move(c.date), std::move(c.subject), std::move(c.refs), r.lane,
                       std::move(r.edges), std::move(r.segments)});
    }
    return out;
}

Task<std::optional<std::shared_ptr<const LogGraphResponse>>> cached_page(const GitContext& ctx, const QueryKey& key) {
    auto guard = co_await ctx.cache->graph_cache.lock.read();
    // Without a guard the map must not be read, so this counts as a miss and the caller goes on to
    // git.
    if (!guard) co_return std::nullopt;
    const auto found = ctx.cache->graph_cache.map.find(key);
    if (found == ctx.cache->graph_cache.map.end() || !fresh(found->second.stored_at, ctx)) co_return std::nullopt;
    // Copies only the shared pointer, so the page stays alive after the lock is released even if
    // another request replaces the entry.
    co_return found->second.response;
}

Task<void> store_page(const GitContext& ctx, QueryKey key, std::shared_ptr<const LogGraphResponse> page) {
    auto guard = co_await ctx.cache->graph_cache.lock.write();
    // Storing is optional: the caller already has its answer, so without the lock the page is just
    // not cached.
    if (!guard) co_return;
    ctx.cache->graph_cache.map[std::move(key)] = GraphCacheEntry{std::move(page), Clock::now()};
}

// For caches that keep values and their times in two maps under one lock. The value is returned as
// a copy, which the caller may move from.
template <typename Map>
Task<std::optional<typename Map::mapped_type>> cached_value(const GitContext& ctx, Locked<Map>& cache,
                                                            typename Map::key_type key) {
    auto guard = co_await cache.lock.read();
    if (!guard) co_return std::nullopt;
    const auto found = cache.map.find(key);
    const auto stored = cache.stored_at.find(key);
    // A value without a time counts as a miss, just like a stale one.
    if (found == cache.map.end() || stored == cache.stored_at.end() || !fresh(stored->second, ctx))
        co_return std::nullopt;
    co_return found->second;
}

template <typename Map>
Task<void> store_value(Locked<Map>& cache, typename Map::key_type key, typename Map::mapped_type value) {
    auto guard = co_await cache.lock.write();
    if (!guard) co_return;
    // The time is written first because the next line moves the key away. Both writes happen under
    // the same lock, so a reader cannot see a new time with an old value.
    cache.stored_at[key] = Clock::now();
    cache.map[std::move(key)] = std::move(value);
}

http::Response page_failure(kestrova::git::GraphPageFailure failure, const std::string& hash) {
    using Kind = kestrova::git::GraphPageFailure::Kind;
    switch (failure.kind) {
    // 410 rather than 404 tells the client that its paging position is gone and it should start
    // again from the first page.
    case Kind::cursor_expired: return http::error(410, "Cursor expired \u2014 repository has changed");
    case Kind::commit_not_found: return http::error(404, "Commit not found: " + hash);
    // Leaves the switch for the shared return below, which also gives the function a result on
    // every path.
    case Kind::not_in_filtered_log: break;
    }
    return http::error(404, "Commit " + hash + " not found in filtered log");
}

}  // namespace

Task<http::Response> get_log(const GitContext& ctx, http::Request& req) {
    auto query = QueryRecord::read(req.query, {"submodule", "limit"});
    if (!query) co_return std::move(query.error());
    auto limit = optional_u32(*query, "limit");
    if (!limit) co_return std::move(limit.error());
    auto project = co_await project_folder(ctx, req);
    if (!project) co_return std::move(project.error());
    auto dir = co_await submodule_folder(*project, query->text("submodule"));
    if (!dir) co_return std::move(dir.error());
    // The limit becomes git's short count option: limit=20 gives "-20", and no limit gives "-50".
    Args args{"log", "-" + std::to_string(limit->value_or(50)), std::string(kestrova::git::commit_log_format),
              "--no-color"};
    auto output = co_await kestrova::git::run_git(*dir, std::move(args));
    if (!output) {
        const GitError& e = output.error();
        // Failures other than a failed git command are answered with 500; a failed command is
        // looked at more closely below.
        if (e.kind != GitError::Kind::command_failed) co_return http::error(500, e.display());
        // Git fails on a repository without commits. Its message is recognised here so that the
        // client gets an empty list with status 200 instead of an error.
        const bool no_commits = e.message.find("does not have any commits") != std::string::npos ||
                                e.message.find("bad default revision") != std::string::npos;
        if (!no_commits) co_return http::error(400, e.message);
        co_return commit_list_response(std::vector<kestrova::git::CommitEntry>{});
    }
    co_return commit_list_response(kestrova::git::parse_commit_entries(*output));
}

// Takes an expected so that a caller can pass on either a list or a finished error; the plain
// vectors in get_log convert implicitly.
http::Response commit_list_response(std::expected<std::vector<kestrova::git::CommitEntry>, http::Response> result) {
    if (!result) return std::move(result.error());
    return http::json_text(200, record::to_json_text(*result));
}

Task<http::Response> get_log_graph(const GitContext& ctx, http::Request& req) {
    auto query = QueryRecord::read(
        req.query, {"limit", "cursor", "hash", "branch", "author", "after", "before", "path", "search", "first_parent",
                    "no_merges", "case_sensitive", "regex", "submodule"});
    if (!query) co_return std::move(query.error());
    auto limit = optional_u32(*query, "limit");
    if (!limit) co_return std::move(limit.error());
    auto filters = read_filters(*query);
    if (!filters) co_return std::move(filters.error());
    const auto cursor_text = query->text("cursor");
    const auto hash = query->text("hash");

    auto project = co_await project_folder(ctx, req);
    if (!project) co_return std::move(project.error());
    QueryDigest digest;
    // Limit and cursor are part of the key, so each page of the same filtered graph has its own
    // entry.
    digest.add(*limit).add(cursor_text).add(hash);
    filters->digest(digest);
    const QueryKey key{std::string(req.param("id").value_or("")), digest.value()};
    // The project was looked up before this point, so a project that no longer exists gets its
    // error rather than a cached page.
    if (!hash) {
        auto cached = co_await cached_page(ctx, key);
        if (cached) co_return history_answer(**cached);
    }
    auto dir = co_await submodule_folder(*project, filters->submodule);
    if (!dir) co_return std::move(dir.error());
    // A value starting with a dash could be read by git as an option. Refusal returns before
    // store_page, so such a query leaves no entry.
    if (auto refused = refuse_leading_dash("branch", filters->filters.branch)) co_return std::move(*refused);
    if (auto refused = refuse_leading_dash("hash", hash)) co_return std::move(*refused);

    kestrova::git::GraphPageRequest request;
    request.limit = limit->value_or(200);
    request.hash = hash;
    // A text that does not decode leaves request.cursor empty, the same as when no cursor was
    // sent.
    if (cursor_text) request.cursor = decode_cursor(*cursor_text);
    request.filters = filters->filters;
    auto page = co_await kestrova::git::log_graph_page(*dir, std::move(request));
    if (!page) co_return page_failure(page.error(), hash.value_or(""));

    auto answer = std::make_shared<LogGraphResponse>();
    answer->hasMore = page->has_more;
    answer->maxLane = page->max_lane;
    if (page->next) answer->cursor = encode_cursor(*page->next);
    answer->commits = attach_layout(std::move(page->commits), std::move(page->rows));
    // Rendered before the store, because the next line moves the page away and leaves answer null.
    http::Response response = history_answer(*answer);
    if (!hash) co_await store_page(ctx, key, std::move(answer));
    co_return response;
}

Task<http::Response> get_log_graph_count(const GitContext& ctx, http::Request& req) {
    auto query = QueryRecord::read(req.query, {"branch", "author", "after", "before", "path", "search", "first_parent",
                                               "no_merges", "case_sensitive", "regex", "submodule"});
    if (!query) co_return std::move(query.error());
    auto filters = read_filters(*query);
    if (!filters) co_return std::move(filters.error());
    auto project = co_await project_folder(ctx, req);
    if (!project) co_return std::move(project.error());
    // Neither limit nor cursor belongs to this query, so one count covers all pages of the same
    // filters.
    QueryDigest digest;
    filters->digest(digest);
    const QueryKey key{std::string(req.param("id").value_or("")), digest.value()};
    auto cached = co_await cached_value(ctx, ctx.cache->count_cache, key);
    if (cached) co_return history_answer(CountAnswer{*cached});

    auto dir = co_await submodule_folder(*project, filters->submodule);
    if (!dir) co_return std::move(dir.error());
    if (auto refused = refuse_leading_dash("branch", filters->filters.branch)) co_return std::move(*refused);
    Args args{"rev-list", "--count"};
    kestrova::git::append_filter_args(filters->filters, args);
    // Paths go after the filters, since git expects revisions and options before them.
    kestrova::git::append_path_args(filters->filters.path, args);
    auto output = co_await kestrova::git::run_git(*dir, std::move(args));
    if (!output) co_return http::error(500, output.error().display());
    const std::uint64_t count = kestrova::git::parse_count(*output);
    co_await store_value(ctx.cache->count_cache, key, count);
    co_return history_answer(CountAnswer{count});
}

Task<http::Response> list_authors(const GitContext& ctx, http::Request& req) {
    auto query = QueryRecord::read(req.query, {"submodule"});
    if (!query) co_return std::move(query.error());
    const auto submodule = query->text("submodule");
    auto project = co_await project_folder(ctx, req);
    if (!project) co_return std::move(project.error());
    std::string key(req.param("id").value_or(""));
    // Project 7 alone gives the key "7", and with submodule lib it gives "7:lib", so their author
    // lists stay apart.
    if (submodule) key += ":" + *submodule;
    auto cached = co_await cached_value(ctx, ctx.cache->authors_cache, key);
    if (cached) co_return history_answer(AuthorsAnswer{std::move(*cached)});

    auto dir = co_await submodule_folder(*project, submodule);
    if (!dir) co_return std::move(dir.error());
    // Covers all refs and prints one author name per commit, so the output repeats names before
    // author_names reads it.
    Args args{"log", "--format=%an", "--all"};
    auto output = co_await kestrova::git::run_git(*dir, std::move(args));
    if (!output) co_return http::error(500, output.error().display());
    auto names = kestrova::git::author_names(*output);
    // The cache gets a copy here, so names can still be moved into the answer afterwards.
    co_await store_value(ctx.cache->authors_cache, key, names);
    co_return history_answer(AuthorsAnswer{std::move(names)});
}

}  // namespace kestrova::routes::git::log
