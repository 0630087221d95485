#include "db/browse/page.hpp"

#include <charconv>
#include <unordered_map>

#include "db/browse/cells.hpp"
#include "db/browse/clauses.hpp"
#include "db/browse/identifier_quote.hpp"
#include "db/driver/mongo.hpp"
#include "db/driver/mongo_json.hpp"
#include "db/driver/mysql.hpp"
#include "db/driver/postgres.hpp"
#include "db/driver/sqlite.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::db::browse {

namespace {

using nlohmann::ordered_json;
using settings::DbDriver;

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

std::vector<driver::Param> bound(DbDriver driver, const std::vector<FilterParam>& params) {
    std::vector<driver::Param> values;
    values.reserve(params.size());
    for (const auto& param : params) values.push_back(bind_filter_value(driver, param));
    return values;
}

template <class Pool, class Convert>
std::expected<DataPage, DbError> sql_page(Pool& pool, DbDriver driver, std::string_view select_list,
                                          const std::string& table, const std::vector<SortItem>& sort,
                                          const std::vector<FilterItem>& filters, std::uint64_t offset,
                                          std::uint64_t limit, Convert convert) {
    auto statement = build_select(driver, table, select_list, offset, limit, sort, filters);
    if (!statement) return std::unexpected(std::move(statement.error()));
    auto rows = pool.select(statement->text, bound(driver, statement->params));
    if (!rows) return std::unexpected(std::move(rows.error()));
    DataPage page;
    page.offset = offset;
    page.limit = limit;
    page.hasMore = rows->rows.size() > limit;
    if (rows->rows.empty()) return page;
    for (const auto& column : rows->columns) page.columns.push_back(column.name);
    const auto kept = std::min<std::uint64_t>(rows->rows.size(), limit);
    page.rows.reserve(kept);
    for (std::uint64_t r = 0; r < kept; ++r) {
        auto& out = page.rows.emplace_back();
        out.reserve(rows->columns.size());
        for (std::size_t c = 0; c < rows->columns.size(); ++c)
            out.push_back(convert(rows->columns[c], rows->rows[r][c]));
    }
    return page;
}

template <class Pool>
std::expected<std::uint64_t, DbError> sql_count(Pool& pool, DbDriver driver, const std::string& table,
                                                const std::vector<FilterItem>& filters) {
    auto statement = build_count(driver, table, filters);
    if (!statement) return std::unexpected(std::move(statement.error()));
    auto rows = pool.select(statement->text, bound(driver, statement->params));
    if (!rows) return std::unexpected(std::move(rows.error()));
    if (rows->rows.empty() || rows->rows.front().empty()) return std::unexpected(DbError::driver("no rows returned"));
    const auto& cell = rows->rows.front().front();
    if (const auto* n = std::get_if<std::int64_t>(&cell)) return *n > 0 ? static_cast<std::uint64_t>(*n) : 0;
    if (const auto* n = std::get_if<std::uint64_t>(&cell)) return *n;
    if (const auto* text = std::get_if<std::string>(&cell)) {
        std::uint64_t n = 0;
        const char* end = text->data() + text->size();
        if (auto [ptr, ec] = std::from_chars(text->data(), end, n); ec == std::errc{} && ptr == end) return n;
    }
    return std::unexpected(DbError::driver("the count is not an integer"));
}

struct Namespace {
    std::string database;
    std::string collection;
};

Namespace mongo_namespace(const std::string& table) {
    const auto name = split_table_name(table);
    if (!name.schema) return {"test", name.table};
    return {*name.schema, name.table};
}

std::expected<DataPage, DbError> mongo_page(driver::MongoClient& client, const std::string& table, std::uint64_t offset,
                                            std::uint64_t limit) {
    const auto ns = mongo_namespace(table);
    constexpr std::uint64_t max_count = static_cast<std::uint64_t>(INT64_MAX);
    const auto skip = static_cast<std::int64_t>(std::min(offset, max_count));
    const auto wanted = static_cast<std::int64_t>(std::min(limit + 1, max_count));
    auto documents = client.find_documents(ns.database, ns.collection, skip, wanted);
    if (!documents) return std::unexpected(std::move(documents.error()));
    DataPage page;
    page.offset = offset;
    page.limit = limit;
    page.hasMore = documents->size() > limit;
    if (documents->size() > limit) documents->resize(limit);
    std::vector<ordered_json> converted;
    converted.reserve(documents->size());
    std::unordered_map<std::string, std::size_t> positions;
    for (const auto& bytes : *documents) {
        auto& document = converted.emplace_back(driver::bson_document_to_json(bytes));
        for (const auto& [key, value] : document.items())
            if (positions.emplace(key, page.columns.size()).second) page.columns.push_back(key);
    }
    for (auto& document : converted) {
        auto& row = page.rows.emplace_back(page.columns.size(), ordered_json(nullptr));
        for (auto& [key, value] : document.items()) row[positions.at(key)] = std::move(value);
    }
    return page;
}

}  // namespace

std::string sqlite_select_list(driver::SqlitePool& pool, std::string_view table) {
    const auto name = split_table_name(table);
    auto rows = pool.select("SELECT pk FROM pragma_table_info(?)", {driver::Param(name.table)});
    if (rows) {
        for (const auto& row : rows->rows) {
            const auto* pk = row.empty() ? nullptr : std::get_if<std::int64_t>(&row.front());
            if (pk && *pk >= 1) return "*";
        }
    }
    return "rowid AS __rowid__, *";
}

Task<std::expected<DataPage, DbError>> fetch_table_data(DbHandle handle, std::string table, std::vector<SortItem> sort,
                                                        std::vector<FilterItem> filters, std::uint64_t offset,
                                                        std::uint64_t limit) {
    auto work = [&]() noexcept -> std::expected<DataPage, DbError> {
        return std::visit(
            Overloaded{
                [&](const std::shared_ptr<driver::PostgresPool>& pool) {
            return sql_page(*pool, DbDriver::postgres, "*", table, sort, filters, offset, limit, pg_cell_to_json);
                },
                [&](const std::shared_ptr<driver::MySqlPool>& pool) {
            return sql_page(*pool, DbDriver::mysql, "*", table, sort, filters, offset, limit, mysql_cell_to_json);
            },
            [&](const std::shared_ptr<driver::SqlitePool>& pool) {
            const std::string select_list = sqlite_select_list(*pool, table);
            return sql_page(*pool, DbDriver::sqlite, select_list, table, sort, filters, offset, limit,
                            [](const driver::Column&, const driver::Cell& cell) { return sqlite_cell_to_json(cell); });
            },
            [&](const std::shared_ptr<driver::MongoClient>& client) -> std::expected<DataPage, DbError> {
                if (!sort.empty() || !filters.empty())
                    return std::unexpected(DbError::invalid_input(std::string(mongo_sort_filter_refusal)));
                return mongo_page(*client, table, offset, limit);
            },
            [&](const std::shared_ptr<driver::RedisClient>&) -> std::expected<DataPage, DbError> {
                return std::unexpected(DbError::invalid_input(std::string(redis_page_refusal)));
            },
            }, handle);
    };
    if (handle.index() == 4) co_return work();
    co_return co_await util::run_blocking(work);
}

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
    if (handle.index() == 4) co_return work();
    co_return co_await util::run_blocking(work);
}

}  // namespace kestrova::db::browse
