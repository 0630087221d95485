#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "db/browse/items.hpp"
#include "db/error.hpp"
#include "db/handle.hpp"
#include "util/awaitable.hpp"
#include "util/cancellation_token.hpp"

namespace kestrova::db::driver {
class SqliteLease;
}

// One window of a table's rows, sorted and filtered, per engine; and the
// number of rows under the same filter. The caller holds the session's handle
// lock for the whole call.
namespace kestrova::db::browse {

// A window of a table: `limit` rows from `offset`, sorted and filtered.
struct PageRequest {
    std::string table;
    std::vector<SortItem> sort;
    std::vector<FilterItem> filters;
    std::uint64_t offset = 0;
    std::uint64_t limit = 0;
};

// The table data answer's JSON text of the window,
// {"columns":[..],"rows":[[..]],"offset":n,"limit":n,"hasMore":b}, written
// straight from the result without a JSON value per cell; "columns" is empty
// when no row came. Reads limit + 1 rows from `offset` to tell whether more
// follow. SQL engines take "schema.table" or a bare name; MongoDB
// "database.collection" or a bare collection of the database "test"; its
// documents, one row each under the union of their keys, fail as a driver
// error past query::max_result_cells cells. Redis is refused; so are sort keys
// and filters on MongoDB, which this page cannot apply.
Task<std::expected<std::string, DbError>> fetch_table_data_text(DbHandle handle, PageRequest request);

// The same window written as JSON text for the database socket, cut into
// pieces of at most `piece_rows` rows, each the text of a JSON array of rows
// as the table data answer writes them. MongoDB reads one piece at a time
// (its columns are the keys of that piece's documents): fewer rows than the
// window may come then, with hasMore telling that more follow.
struct RowPiece {
    std::string rows;  // [[..],[..]]
    std::uint64_t count = 0;
};
struct PageTextPieces {
    std::string columns;  // JSON array of the column names; [] when no row came
    std::vector<RowPiece> pieces;
    bool hasMore = false;
};
// On SQL engines `stop` stops the page statement on the server, as a query's
// cancel does, and the answer is the cancellation error; MongoDB reads are not
// stopped.
Task<std::expected<PageTextPieces, DbError>> fetch_table_data_pieces(DbHandle handle, PageRequest request,
                                                                     std::uint64_t piece_rows,
                                                                     util::CancellationToken stop);

// COUNT(*) under the filters; on MongoDB the exact count of the collection.
Task<std::expected<std::uint64_t, DbError>> count_table_rows(DbHandle handle, std::string table,
                                                             std::vector<FilterItem> filters);

// The SQLite select list: "*" for a table with a declared primary key, else
// the rowid first as "__rowid__" (also when the probe fails).
std::string sqlite_select_list(driver::SqliteLease& lease, std::string_view table);

inline constexpr std::string_view redis_page_refusal =
    "Redis browse uses the namespace tree route, not /tables/:t/data";
inline constexpr std::string_view redis_count_refusal = "Redis browse uses the namespace tree route";
inline constexpr std::string_view mongo_sort_filter_refusal =
    "sort and filter are not supported on MongoDB collections; use the aggregate route";

}  // namespace kestrova::db::browse
