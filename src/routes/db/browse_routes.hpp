#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "db/browse/items.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "routes/db/connection_routes.hpp"
#include "routes/db/ws/sort_filter.hpp"
#include "util/awaitable.hpp"

// The table browser's read routes: databases, tables, the columns of one
// table, a page of rows with sort and filter, and the row count under the filter.
namespace kestrova::routes::db {

// The query of the page and count routes; each key at most once.
struct DataQuery {
    std::optional<std::string> sort;
    std::vector<std::string> filter;  // zero or one text
    std::optional<std::uint64_t> limit;
    std::optional<std::uint64_t> offset;
};

inline constexpr std::uint64_t default_page_limit = 300;
inline constexpr std::uint64_t max_page_limit = 1000;

// Refuses a repeated key and a limit or offset that is not an unsigned 64-bit decimal.
std::expected<DataQuery, http::Response> read_data_query(std::string_view query);

// Commas separate filter items, except in a single text holding exactly one ":"
// (so "a:b,c" stays one item); then the items are read one by one.
std::expected<std::vector<kestrova::db::browse::FilterItem>, ws::FilterError> parse_data_query(
    const std::vector<std::string>& filter_texts);

Task<http::Response> list_databases(const DbContext& ctx, http::Request& req);
Task<http::Response> list_tables(const DbContext& ctx, http::Request& req);
Task<http::Response> list_columns(const DbContext& ctx, http::Request& req);
Task<http::Response> get_table_data(const DbContext& ctx, http::Request& req);
Task<http::Response> count_rows(const DbContext& ctx, http::Request& req);

}  // namespace kestrova::routes::db
