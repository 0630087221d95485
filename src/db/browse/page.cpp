/*
 * Reads one window of a table's rows, or the number of its rows, and writes the window as JSON
 * text, whole or cut into pieces. The engine behind the handle decides the path: an SQL page runs
 * one statement on a leased connection, a MongoDB page is first built as values, and Redis is
 * refused. Small source classes give the different results one interface (row count, width, column
 * name, append a cell), and a `shape` callback turns such a source into the answer. Sources only
 * refer to the result, so shaping has to finish before the result goes out of scope. One row
 * beyond the limit is what tells that more follow; it is never written out.
 */
#include "db/browse/page.hpp"

#include <charconv>

#include "db/browse/cells.hpp"
#include "db/browse/clauses.hpp"
#include "db/browse/identifier_quote.hpp"
#include "db/driver/mongo.hpp"
#include "db/driver/mongo_json.hpp"
#include "db/driver/mysql.hpp"
#include "db/driver/postgres.hpp"
#include "db/driver/sqlite.hpp"
#include "db/query/cancellable_lease.hpp"
#include "db/query/document_columns.hpp"
#include "db/query/result_limits.hpp"
#include "util/blocking_pool.hpp"
#include "util/overloaded.hpp"

namespace kestrova::db::browse {

namespace {

using nlohmann::ordered_json;
using settings::DbDriver;

using util::Overloaded;

// Converts the filter values one by one and keeps their order, because each value has to meet the
// placeholder that the statement builder made for it.
std::vector<driver::Param> bound(DbDriver driver, const std::vector<FilterParam>& params) {
    std::vector<driver::Param> values;
    values.reserve(params.size());
    for (const auto& param : params) values.push_back(bind_filter_value(driver, param));
    return values;
}

// The rows of a Postgres result, read in place.
class PgSource {
public:
    // The column types are looked up once here, since append() needs the type of its column for
    // each cell. The result is held by reference and must outlive the source.
    explicit PgSource(const driver::PgResultRows& result) : result_(result) {
        for (int c = 0; c < result.column_count(); ++c) types_.push_back(result.column_type(c));
    }
    std::uint64_t row_count() const { return static_cast<std::uint64_t>(result_.row_count()); }
    int width() const { return static_cast<int>(types_.size()); }
    std::string column_name(int c) const { return std::string(result_.column_name(c)); }
    void append(std::string& out, std::uint64_t r, int c) const {
        append_pg_cell(out, types_[c], result_.value(static_cast<int>(r), c));
    }

private:
    // Not owned: sql_page builds the source as a temporary over its local result and returns what
    // the shape made, not the source.
    const driver::PgResultRows& result_;
    std::vector<std::uint32_t> types_;
};

// The rows a MySQL or SQLite driver collected, with the engine's cell rules.
template <class Append>
class RowsSource {
public:
    // Keeps a reference to the rows and a copy of the cell writer. The rows are a local of
    // rows_page, so a shape must not keep the source.
    RowsSource(const driver::Rows& rows, Append append) : rows_(rows), append_(append) {}
    std::uint64_t row_count() const { return rows_.rows.size(); }
    int width() const { return static_cast<int>(rows_.columns.size()); }
    std::string column_name(int c) const { return rows_.columns[c].name; }
    // Passes the column along with the cell, so that an engine's writer can decide by column; the
    // SQLite writer ignores it.
    void append(std::string& out, std::uint64_t r, int c) const { append_(out, rows_.columns[c], rows_.rows[r][c]); }

private:
    const driver::Rows& rows_;
    Append append_;
};

// A MongoDB page: its documents' values, under the keys they brought.
struct DataPage {
    // The union of the documents' keys; it stays empty when no document came.
    std::vector<std::string> columns;
    std::vector<std::vector<ordered_json>> rows;  // at most `limit`, values in column order
    std::uint64_t offset = 0;
    std::uint64_t limit = 0;
    // Stored on its own because `rows` is already cut to the limit, so the row count no longer
    // tells whether more follow.
    bool hasMore = false;
};

// The largest 64-bit value has 20 digits, so the buffer of 24 is always enough and the conversion
// cannot fail. to_chars writes no terminator, hence the append by pointer range.
void append_number(std::string& out, std::uint64_t n) {
    char buffer[24];
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, n).ptr);
}

// Everything of the answer's text after its rows.
void append_page_end(std::string& out, std::uint64_t offset, std::uint64_t limit, bool has_more) {
    // The first bracket closes the rows array that the caller opened. With offset 40, limit 20 and
    // more rows to come, the text is ],"offset":40,"limit":20,"hasMore":true} and completes the
    // object.
    out += "],\"offset\":";
    append_number(out, offset);
    out += ",\"limit\":";
    append_number(out, limit);
    out += ",\"hasMore\":";
    out += has_more ? "true}" : "false}";
}

// The column names as a JSON array; empty when no row came.
template <class Source>
void append_columns(std::string& out, const Source& source) {
    ordered_json columns = ordered_json::array();
    // An SQL result can know its columns without having rows. Leaving them out gives an empty SQL
    // page the same "columns":[] as an empty MongoDB page, which has no keys to name.
    if (source.row_count() > 0)
        for (int c = 0; c < source.width(); ++c) columns.push_back(source.column_name(c));
    append_json(out, columns);
}

// Rows [first, end) written one after the other, each as a JSON array.
template <class Source>
void append_rows(std::string& out, const Source& source, std::uint64_t first, std::uint64_t end) {
    // 24 bytes per cell is only an estimate to save reallocations: 100 rows of 5 columns reserve
    // 12000 more bytes. Longer cells still fit, as the string grows.
    out.reserve(out.size() + (end - first) * static_cast<std::uint64_t>(source.width()) * 24);
    for (std::uint64_t r = first; r < end; ++r) {
        // The comma depends on `first`, not on row 0, so a piece that starts at row 200 opens
        // without a leading comma and is valid once its caller has put brackets around it.
        out += r == first ? "[" : ",[";
        for (int c = 0; c < source.width(); ++c) {
            if (c != 0) out.push_back(',');
            source.append(out, r, c);
        }
        out.push_back(']');
    }
}

// Writes the whole window as one object. With a limit of 50 and 51 rows read, `has_more` is true
// and rows 0 to 49 are written; with 50 or fewer rows it is false and all are written.
template <class Source>
std::string page_text_of(const Source& source, std::uint64_t offset, std::uint64_t limit) {
    const bool has_more = source.row_count() > limit;
    const auto kept = std::min(source.row_count(), limit);
    std::string out = "{\"columns\":";
    append_columns(out, source);
    out += ",\"rows\":[";
    append_rows(out, source, 0, kept);
    append_page_end(out, offset, limit, has_more);
    return out;
}

// Cuts the kept rows into runs of `piece_rows`: 250 rows in pieces of 100 give counts of 100, 100
// and 50. Without rows there are no pieces at all. `piece_rows` must be at least 1, or the loop
// would not advance; fetch_table_data_pieces sees to that.
template <class Source>
PageTextPieces pieces_of(const Source& source, std::uint64_t limit, std::uint64_t piece_rows) {
    PageTextPieces out;
    out.hasMore = source.row_count() > limit;
    append_columns(out.columns, source);
    const auto kept = std::min(source.row_count(), limit);
    for (std::uint64_t first = 0; first < kept; first += piece_rows) {
        const auto end = std::min(kept, first + piece_rows);
        auto& piece = out.pieces.emplace_back();
        piece.rows.push_back('[');
        append_rows(piece.rows, source, first, end);
        piece.rows.push_back(']');
        piece.count = end - first;
    }
    return out;
}

// A page already built as values (MongoDB), read like a result.
class DataPageSource {
public:
    // Lets pieces_of read a built page the way it reads an SQL result. The page is held by
    // reference and must outlive the source.
    explicit DataPageSource(const DataPage& page) : page_(page) {}
    std::uint64_t row_count() const { return page_.rows.size(); }
    int width() const { return static_cast<int>(page_.columns.size()); }
    std::string column_name(int c) const { return page_.columns[c]; }
    void append(std::string& out, std::uint64_t r, int c) const { append_json(out, page_.rows[r][c]); }

private:
    const DataPage& page_;
};

// A page already built as values (MongoDB) in the same text.
std::string page_text_of(DataPage page) {
    // The page was taken by value, so its names and rows are moved into the JSON values instead of
    // being copied. The offset, limit and hasMore are read afterwards and are not touched by those
    // moves.
    std::string out = "{\"columns\":";
    append_json(out, ordered_json(std::move(page.columns)));
    out += ",\"rows\":[";
    for (std::size_t r = 0; r < page.rows.size(); ++r) {
        if (r != 0) out.push_back(',');
        append_json(out, ordered_json(std::move(page.rows[r])));
    }
    append_page_end(out, page.offset, page.limit, page.hasMore);
    return out;
}

// A page read on its own is never stopped.
constexpr auto never_stopped = [] { return false; };

// `stopped` tells that the connection's statements were cancelled: an
// interrupt sent before the page statement starts would be lost, so it does
// not start then.
template <class Lease, class Stopped, class Shape, class Append>
auto rows_page(Lease& lease, DbDriver driver, std::string_view select_list, const PageRequest& request, Stopped stopped,
               Shape shape, Append append)
    -> std::expected<decltype(shape(std::declval<RowsSource<Append>>())), DbError> {
    // The statement is built before anything is sent, so a request that the builder refuses costs
    // no round trip.
    auto statement = build_select(driver, request.table, select_list, request.offset, request.limit, request.sort,
                                  request.filters);
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (stopped()) return std::unexpected(query::cancelled_error());
    auto rows = lease.select(statement->text, bound(driver, statement->params));
    if (!rows) return std::unexpected(std::move(rows.error()));
    // The shape runs while `rows` is still alive, and its return value is all that leaves this
    // function.
    return shape(RowsSource<Append>(*rows, append));
}

// The page statement's rows on a leased connection, handed to `shape` with
// the engine's cell rules.
template <class Stopped, class Shape>
auto sql_page(driver::PostgresLease& lease, const PageRequest& request, Stopped stopped, Shape shape)
    -> std::expected<decltype(shape(std::declval<PgSource>())), DbError> {
    // Follows the same steps as rows_page, but takes the driver's own result through
    // select_result, so that PgSource can write cells from it without first collecting them into
    // driver::Rows.
    auto statement = build_select(DbDriver::postgres, request.table, "*", request.offset, request.limit, request.sort,
                                  request.filters);
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (stopped()) return std::unexpected(query::cancelled_error());
    auto result = lease.select_result(statement->text, bound(DbDriver::postgres, statement->params));
    if (!result) return std::unexpected(std::move(result.error()));
    return shape(PgSource(*result));
}

// MySQL needs nothing beyond the common path: all columns, and a cell writer that also looks at
// the column.
template <class Stopped, class Shape>
auto sql_page(driver::MySqlLease& lease, const PageRequest& request, Stopped stopped, Shape shape) {
    return rows_page(lease, DbDriver::mysql, "*", request, stopped, shape, append_mysql_cell);
}

// The select list depends on the table, so it is asked for first, on the same lease. The stop
// check in rows_page comes after that probe, so a stop that arrives during the probe still keeps
// the page statement from starting.
template <class Stopped, class Shape>
auto sql_page(driver::SqliteLease& lease, const PageRequest& request, Stopped stopped, Shape shape) {
    const std::string select_list = sqlite_select_list(lease, request.table);
    return rows_page(
        lease, DbDriver::sqlite, select_list, request, stopped, shape,
        [](std::string& out, const driver::Column&, const driver::Cell& cell) { append_sqlite_cell(out, cell); });
}

// Runs the count through the pool itself, without a lease or a stop check. The number may arrive
// as a signed integer, an unsigned integer or text, and each form is tried in turn; anything else
// is a driver error.
template <class Pool>
std::expected<std::uint64_t, DbError> sql_count(Pool& pool, DbDriver driver, const std::string& table,
                                                const std::vector<FilterItem>& filters) {
    auto statement = build_count(driver, table, filters);
    if (!statement) return std::unexpected(std::move(statement.error()));
    auto rows = pool.select(statement->text, bound(driver, statement->params));
    if (!rows) return std::unexpected(std::move(rows.error()));
    // Checked before the first cell is taken, because front() on an empty vector is undefined.
    if (rows->rows.empty() || rows->rows.front().empty()) return std::unexpected(DbError::driver("no rows returned"));
    const auto& cell = rows->rows.front().front();
    // A negative value becomes 0 rather than wrapping to a huge unsigned number.
    if (const auto* n = std::get_if<std::int64_t>(&cell)) return *n > 0 ? static_cast<std::uint64_t>(*n) : 0;
    if (const auto* n = std::get_if<std::uint64_t>(&cell)) return *n;
    if (const auto* text = std::get_if<std::string>(&cell)) {
        std::uint64_t n = 0;
        const char* end = text->data() + text->size();
        // The text must be a number to its last character: "42" gives 42, while "42.0" and an
        // empty text fall through to the error below.
        if (auto [ptr, ec] = std::from_chars(text->data(), end, n); ec == std::errc{} && ptr == end) return n;
    }
    return std::unexpected(DbError::driver("the count is not an integer"));
}

// Where a MongoDB read goes, as split from the table name of the request.
struct Namespace {
    std::string database;
    std::string collection;
};

// "shop.orders" gives database "shop" and collection "orders"; a bare "orders" is looked up in the
// database "test".
Namespace mongo_namespace(const std::string& table) {
    const auto name = split_table_name(table);
    if (!name.schema) return {"test", name.table};
    return {*name.schema, name.table};
}

// Builds the page in two passes, since the full set of columns is known only after the last
// document has been seen. The first pass converts the documents and collects their keys; the
// second lays each document out under those columns.
std::expected<DataPage, DbError> mongo_page(driver::MongoClient& client, const std::string& table, std::uint64_t offset,
                                            std::uint64_t limit) {
    const auto ns = mongo_namespace(table);
    constexpr std::uint64_t max_count = static_cast<std::uint64_t>(INT64_MAX);
    // The driver call takes signed 64-bit numbers, so a larger offset is cut to the largest of
    // them instead of turning negative.
    const auto skip = static_cast<std::int64_t>(std::min(offset, max_count));
    // Asks for one document more than the page holds; it serves to set hasMore and is then
    // dropped.
    const auto wanted = static_cast<std::int64_t>(std::min(limit + 1, max_count));
    auto documents = client.find_documents(ns.database, ns.collection, skip, wanted);
    if (!documents) return std::unexpected(std::move(documents.error()));
    DataPage page;
    page.offset = offset;
    page.limit = limit;
    page.hasMore = documents->size() > limit;
    // The extra document goes before the keys are collected, so it can neither add a column nor
    // count toward the cell limit.
    if (documents->size() > limit) documents->resize(limit);
    std::vector<ordered_json> converted;
    converted.reserve(documents->size());
    // Told the number of rows in advance, so the cell limit can be checked as each new key widens
    // the page, before the rows are laid out.
    query::DocumentColumns columns(documents->size(), query::max_result_cells);
    for (const auto& bytes : *documents) {
        auto& document = converted.emplace_back(driver::bson_document_to_json(bytes));
        for (const auto& [key, value] : document.items())
            if (!columns.add(key)) return std::unexpected(columns.too_many_cells(""));
    }
    for (auto& document : converted) {
        // A row starts as null in all columns, so a key that a document lacks reads as null. With
        // {"a":1} and {"a":2,"b":3}, and "a" placed before "b", the rows are [1,null] and [2,3].
        auto& row = page.rows.emplace_back(columns.size(), ordered_json(nullptr));
        for (auto& [key, value] : document.items()) row[columns.column_of(key)] = std::move(value);
    }
    // Taken last, because the loop above still needs the key lookup and this call gives the names
    // away.
    page.columns = std::move(columns).take_names();
    return page;
}

}  // namespace

std::string sqlite_select_list(driver::SqliteLease& lease, std::string_view table) {
    const auto name = split_table_name(table);
    auto rows = lease.select("SELECT pk FROM pragma_table_info(?)", {driver::Param(name.table)});
    if (rows) {
        for (const auto& row : rows->rows) {
            // A row without cells or a value that is not an integer counts as no key instead of
            // failing the page.
            const auto* pk = row.empty() ? nullptr : std::get_if<std::int64_t>(&row.front());
            if (pk && *pk >= 1) return "*";
        }
    }
    return "rowid AS __rowid__, *";
}

namespace {

// One page of `table` on any engine, given to `shape` as the rows of an SQL
// result (PgSource or RowsSource) or, on MongoDB, as a built DataPage.
template <class Shape, class ShapeDocuments>
auto read_page(const DbHandle& handle, const PageRequest& request, Shape shape, ShapeDocuments shape_documents) {
    using Result = std::expected<decltype(shape_documents(std::declval<DataPage>())), DbError>;
    // The last lambda is generic and takes the three SQL pools, while MongoDB and Redis have exact
    // overloads that win over it. All branches name the same Result, as std::visit requires, so
    // `shape` has to produce a type that converts to what `shape_documents` returns.
    return std::visit(
        Overloaded{
            [&](const std::shared_ptr<driver::MongoClient>& client) -> Result {
                // Refused before the collection is read, so the caller never gets an unsorted or
                // unfiltered page that looks like the one asked for.
                if (!request.sort.empty() || !request.filters.empty())
                    return std::unexpected(DbError::invalid_input(std::string(mongo_sort_filter_refusal)));
                auto page = mongo_page(*client, request.table, request.offset, request.limit);
                if (!page) return std::unexpected(std::move(page.error()));
                return shape_documents(std::move(*page));
            },
            [&](const std::shared_ptr<driver::RedisClient>&) -> Result {
                return std::unexpected(DbError::invalid_input(std::string(redis_page_refusal)));
            },
            [&](const auto& pool) -> Result {
                // The lease is a local of this branch, so the connection is held until the rows
                // have been shaped into the answer.
                auto lease = pool->lease();
                if (!lease) return std::unexpected(std::move(lease.error()));
                return sql_page(*lease, request, never_stopped, shape);
            },
        },
        handle);
}

// The pieces of a window read on a connection of `pool`. When `stop` fires
// the page statement is stopped on the server and the connection ended.
template <class Pool>
Task<std::expected<PageTextPieces, DbError>> sql_pieces(std::shared_ptr<Pool> pool, PageRequest request,
                                                        std::uint64_t piece_rows, util::CancellationToken stop) {
    using Result = std::expected<PageTextPieces, DbError>;
    // The wait for a connection can be cancelled too, so a stop does not have to wait for a free
    // one.
    auto leased = co_await query::lease_or_cancel(std::move(pool), stop);
    if (!leased) co_return std::unexpected(std::move(leased.error()));
    auto connection = std::move(*leased);
    // The job holds its own handle to the connection and its own request, so it does not depend on
    // this coroutine's variables while it runs elsewhere.
    auto job = [connection, request = std::move(request), piece_rows]() noexcept -> Result {
        // A stopped connection is marked for discarding before its interrupt is sent.
        auto stopped = [&] { return connection->discard.load(); };
        auto shape = [&](const auto& source) { return pieces_of(source, request.limit, piece_rows); };
        return sql_page(connection->lease, request, stopped, shape);
    };
    auto page = co_await query::run_on_lease<Result>(connection, std::move(job), stop);
    // Two levels of failure meet here: an empty `page` means the run was stopped and becomes the
    // cancellation error, while an error of the statement itself travels inside the Result and is
    // returned below.
    if (!page) co_return std::unexpected(query::cancelled_error());
    co_return std::move(*page);
}

// Positions of the MongoDB and Redis alternatives in the DbHandle variant. They have to follow any
// change in its order, since the compiler does not check these plain numbers against the types.
constexpr std::size_t mongo_index = 3;
constexpr std::size_t redis_index = 4;

}  // namespace

Task<std::expected<std::string, DbError>> fetch_table_data_text(DbHandle handle, PageRequest request) {
    // The work captures by reference. That holds because the handle and the request are parameters
    // kept in the coroutine's frame, which lives until the awaited work is done.
    auto work = [&]() noexcept {
        return read_page(
            handle, request, [&](const auto& source) { return page_text_of(source, request.offset, request.limit); },
            [](DataPage page) { return page_text_of(std::move(page)); });
    };
    // For Redis the work only builds the refusal, so it runs right here without taking a thread of
    // the blocking pool.
    if (handle.index() == redis_index) co_return work();
    co_return co_await util::run_blocking(work);
}

Task<std::expected<PageTextPieces, DbError>> fetch_table_data_pieces(DbHandle handle, PageRequest request,
                                                                     std::uint64_t piece_rows,
                                                                     util::CancellationToken stop) {
    // A piece size of 0 would keep the loop in pieces_of from ever advancing.
    piece_rows = std::max<std::uint64_t>(piece_rows, 1);
    // A MongoDB page names the keys of its own documents: one piece is read at a time.
    if (handle.index() == mongo_index) request.limit = std::min(request.limit, piece_rows);
    // The three SQL pools leave through sql_pieces, the path that listens to `stop`. What remains
    // below is MongoDB and Redis.
    if (auto* pg = std::get_if<std::shared_ptr<driver::PostgresPool>>(&handle))
        co_return co_await sql_pieces(*pg, std::move(request), piece_rows, stop);
    if (auto* my = std::get_if<std::shared_ptr<driver::MySqlPool>>(&handle))
        co_return co_await sql_pieces(*my, std::move(request), piece_rows, stop);
    if (auto* lite = std::get_if<std::shared_ptr<driver::SqlitePool>>(&handle))
        co_return co_await sql_pieces(*lite, std::move(request), piece_rows, stop);
    // Read after the MongoDB cut above, so the pieces follow the smaller limit.
    const std::uint64_t limit = request.limit;
    auto work = [&]() noexcept {
        // The first callback is needed for the SQL branch of read_page to compile, though SQL
        // handles have already returned above.
        return read_page(
            handle, request, [&](const auto& source) { return pieces_of(source, limit, piece_rows); },
            [&](const DataPage& page) {
            auto out = pieces_of(DataPageSource(page), limit, piece_rows);
            // pieces_of compares the row count with the limit, but this page was already cut to
            // the limit and would always give false; the page's own flag replaces that.
            out.hasMore = page.hasMore;
            return out;
            });
    };
    if (handle.index() == redis_index) co_return work();
    co_return co_await util::run_blocking(work);
}

// Picks the engine's way of counting: the SQL pools share sql_count and differ in the driver that
// shapes the statement, while MongoDB asks its client.
Task<std::expected<std::uint64_t, DbError>> count_table_rows(DbHandle handle, std::string table,
                                                             std::vector<FilterItem> filters) {
    auto work = [&]() noexcept -> std::expected<std::uint64_t, DbError> {
        return std::visit(
            Overloaded{
                [&](const std::shared_ptr<driver::PostgresPool>& pool) {
            return sql_count(*pool, DbDriver::postgres, table, filters);
                },
                [&](const std::shared_ptr<driver::MySqlPool>& pool) {
            return sql_count(*pool, DbDriver::mysql, table, filters);
            },
            [&](const std::shared_ptr<driver::SqlitePool>& pool) {
            return sql_count(*pool, DbDriver::sqlite, table, filters);
            },
            [&](const std::shared_ptr<driver::MongoClient>& client) -> std::expected<std::uint64_t, DbError> {
                // The client's count takes no filter, so the request is refused rather than
                // answered with the number of all documents.
                if (!filters.empty())
                    return std::unexpected(DbError::invalid_input(std::string(mongo_sort_filter_refusal)));
                const auto ns = mongo_namespace(table);
                return client->count_documents(ns.database, ns.collection);
            },
            [&](const std::shared_ptr<driver::RedisClient>&) -> std::expected<std::uint64_t, DbError> {
                return std::unexpected(DbError::invalid_input(std::string(redis_count_refusal)));
            },
            }, handle);
    };
    if (handle.index() == redis_index) co_return work();
    co_return co_await util::run_blocking(work);
}

}  // namespace kestrova::db::browse
