/*
 * Answers the read-only browsing requests: databases, tables, columns, table rows and row counts.
 * Handlers find and touch the connection's session, lock its handle, run one browse function and
 * turn the result into JSON or an error answer. Requests for rows and counts first parse the query
 * string, and check the filters before they ask for the handle. The handle is a local of the
 * coroutine, so it is held until the handler ends, and the session's shared_ptr, declared earlier,
 * outlives it.
 */
#include "routes/db/browse_routes.hpp"

#include <algorithm>
#include <charconv>

#include "db/browse/listings.hpp"
#include "db/browse/page.hpp"
#include "db/manager.hpp"
#include "routes/db/data.hpp"
#include "routes/db/ws/sort_filter.hpp"
#include "routes/json_answer.hpp"
#include "routes/query_params.hpp"

namespace kestrova::routes::db {

namespace {

using kestrova::db::DbError;
using kestrova::db::DbSession;
using nlohmann::ordered_json;

// One plus sign at most, then decimal digits that fit in 64 bits.
std::optional<std::uint64_t> unsigned_number(std::string_view text) {
    // from_chars takes no plus sign, so one is removed here; "+25" gives 25, while "++25" fails
    // the digit check.
    if (text.starts_with('+')) text.remove_prefix(1);
    // Rejects empty text, a lone "+", signs and blanks before any conversion.
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits alone can still overflow: 18446744073709551616 is one above the largest value and
    // gives nullopt.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Has three results: no value when the key is absent, the number, or a finished rejection. Callers
// must test the outer expected before they read the optional inside.
std::expected<std::optional<std::uint64_t>, http::Response> number_key(const QueryRecord& record,
                                                                       std::string_view key) {
    auto text = record.text(key);
    if (!text) return std::nullopt;
    auto value = unsigned_number(*text);
    // The same text serves for empty, malformed and too large numbers, with the key in front, as
    // in "limit: invalid digit found in string".
    if (!value) return std::unexpected(query_rejection(std::string(key) + ": invalid digit found in string"));
    return value;
}

std::string table_name(const http::Request& req) { return std::string(req.param("t").value_or("")); }

// Finds the connection's session and marks it as used; a failed lookup is passed on as a ready
// answer, with nothing touched.
Task<std::expected<std::shared_ptr<DbSession>, http::Response>> used_session(const DbContext& ctx,
                                                                             const http::Request& req) {
    std::string id = connection_id(req);
    auto session = co_await session_for_connection(ctx, std::move(id));
    if (session) ctx.manager->touch_session(**session);
    co_return session;
}

// The shared answer for a session that was found but whose handle is gone.
http::Response connection_closed() { return db_error_response(DbError::driver("connection already closed")); }

}  // namespace

// Unset numbers stay unset here, so each handler can choose its own defaults.
std::expected<DataQuery, http::Response> read_data_query(std::string_view query) {
    auto record = QueryRecord::read(query, {"sort", "filter", "limit", "offset"});
    if (!record) return std::unexpected(std::move(record.error()));
    DataQuery data;
    data.sort = record->text("sort");
    // The record yields one filter text, so the list has at most one entry; parse_data_query may
    // split it later.
    if (auto filter = record->text("filter")) data.filter.push_back(std::move(*filter));
    auto limit = number_key(*record, "limit");
    if (!limit) return std::unexpected(std::move(limit.error()));
    auto offset = number_key(*record, "offset");
    if (!offset) return std::unexpected(std::move(offset.error()));
    data.limit = *limit;
    data.offset = *offset;
    return data;
}

// Lets one text carry several filters separated by commas. "a:1,b:2" has two colons and is split
// in two, while "name:x,y" has one and stays whole, its comma being part of the value.
std::expected<std::vector<kestrova::db::browse::FilterItem>, ws::FilterError> parse_data_query(
    const std::vector<std::string>& filter_texts) {
    // Anything but a single text is passed on unsplit; this also guards front() against an empty
    // list.
    if (filter_texts.size() != 1) return ws::parse_filter_items(filter_texts);
    const std::string& text = filter_texts.front();
    if (text.find(',') == std::string::npos || std::ranges::count(text, ':') == 1)
        return ws::parse_filter_items(filter_texts);
    std::vector<std::string> items;
    // A view into the caller's string, which stays alive for the whole loop; the pieces are copied
    // into items.
    std::string_view rest = text;
    while (true) {
        const auto comma = rest.find(',');
        // Without a further comma the length is npos, and substr takes the rest. Empty pieces are
        // kept: "a:1,,b:2" gives "a:1", "" and "b:2".
        items.emplace_back(rest.substr(0, comma));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return ws::parse_filter_items(items);
}

Task<http::Response> list_databases(const DbContext& ctx, http::Request& req) {
    auto session = co_await used_session(ctx, req);
    if (!session) co_return std::move(session.error());
    auto handle = co_await (*session)->lock_handle();
    // An empty handle means that the connection was closed after the session had been found.
    if (!handle) co_return connection_closed();
    auto names = co_await kestrova::db::browse::list_databases(*handle);
    if (!names) co_return db_error_response(std::move(names.error()));
    co_return json_answer(200, ordered_json{{"databases", *names}});
}

Task<http::Response> list_tables(const DbContext& ctx, http::Request& req) {
    auto session = co_await used_session(ctx, req);
    if (!session) co_return std::move(session.error());
    auto handle = co_await (*session)->lock_handle();
    if (!handle) co_return connection_closed();
    auto names = co_await kestrova::db::browse::list_tables(*handle);
    if (!names) co_return db_error_response(std::move(names.error()));
    co_return json_answer(200, ordered_json{{"tables", *names}});
}

Task<http::Response> list_columns(const DbContext& ctx, http::Request& req) {
    auto session = co_await used_session(ctx, req);
    if (!session) co_return std::move(session.error());
    auto handle = co_await (*session)->lock_handle();
    if (!handle) co_return connection_closed();
    const std::string table = table_name(req);
    // A copy to give away, since the name is needed again for the 404 text.
    std::string asked = table;
    auto columns = co_await kestrova::db::browse::list_columns(*handle, std::move(asked));
    if (!columns) co_return db_error_response(std::move(columns.error()));
    // Two levels: the expected holds database errors, the optional inside says whether the table
    // exists.
    if (!*columns) co_return http::error(404, "table " + table + " not found");
    co_return json_answer(200, ordered_json{{"columns", std::move(**columns)}});
}

Task<http::Response> get_table_data(const DbContext& ctx, http::Request& req) {
    // Parsed before the session lookup, so a malformed query is rejected without touching a
    // session.
    auto query = read_data_query(req.query);
    if (!query) co_return std::move(query.error());
    auto session = co_await used_session(ctx, req);
    if (!session) co_return std::move(session.error());
    const std::uint64_t offset = query->offset.value_or(0);
    // A limit above max_page_limit is lowered to it without an error; a limit of 0 stays 0.
    const std::uint64_t limit = std::min(query->limit.value_or(default_page_limit), max_page_limit);
    auto sort = ws::parse_sort(query->sort);
    auto filters = parse_data_query(query->filter);
    // Checked before the handle is locked, so a bad filter never waits for a busy connection.
    if (!filters) co_return http::error(400, filters.error().message());
    auto handle = co_await (*session)->lock_handle();
    if (!handle) co_return connection_closed();
    kestrova::db::browse::PageRequest window{table_name(req), std::move(sort), std::move(*filters), offset, limit};
    auto page = co_await kestrova::db::browse::fetch_table_data_text(*handle, std::move(window));
    if (!page) co_return db_error_response(std::move(page.error()));
    // The page is already JSON text and is sent as it is, without being parsed and written again.
    co_return http::json_text(200, std::move(*page));
}

// Reads the same query as get_table_data, so a malformed limit or offset is rejected here too,
// although the count uses just the filters.
Task<http::Response> count_rows(const DbContext& ctx, http::Request& req) {
    auto query = read_data_query(req.query);
    if (!query) co_return std::move(query.error());
    auto session = co_await used_session(ctx, req);
    if (!session) co_return std::move(session.error());
    auto filters = parse_data_query(query->filter);
    if (!filters) co_return http::error(400, filters.error().message());
    auto handle = co_await (*session)->lock_handle();
    if (!handle) co_return connection_closed();
    std::string table = table_name(req);
    auto count = co_await kestrova::db::browse::count_table_rows(*handle, std::move(table), std::move(*filters));
    if (!count) co_return db_error_response(std::move(count.error()));
    co_return json_answer(200, ordered_json{{"count", *count}});
}

}  // namespace kestrova::routes::db
