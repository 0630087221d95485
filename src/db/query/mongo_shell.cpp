/*
 * Executes one parsed shell command through the MongoDB C driver and shapes the answer as a result
 * set. The command variant is visited by an executor that has an overload for each kind of
 * command. Finds and aggregates go through a shared cursor reader with row and byte limits, while
 * the others make a single driver call and build their table from its reply, count or list of
 * names. Driver objects are held by owning wrappers, so early error returns release them too.
 */
#include "db/query/mongo_shell.hpp"

#include <fmt/format.h>
#include <mongoc/mongoc.h>

namespace kestrova::db::query::mongo {

namespace {

using Json = nlohmann::ordered_json;

struct DatabaseDestroy {
    void operator()(mongoc_database_t* db) const { mongoc_database_destroy(db); }
};
struct CollectionDestroy {
    void operator()(mongoc_collection_t* collection) const { mongoc_collection_destroy(collection); }
};
struct CursorDestroy {
    void operator()(mongoc_cursor_t* cursor) const { mongoc_cursor_destroy(cursor); }
};
using Database = std::unique_ptr<mongoc_database_t, DatabaseDestroy>;
using Collection = std::unique_ptr<mongoc_collection_t, CollectionDestroy>;
using Cursor = std::unique_ptr<mongoc_cursor_t, CursorDestroy>;

// A reply document that the driver always initialises, also on failure.
struct Reply {
    // Initialised at once so that the destructor is valid even if no call fills it. A fresh bson_t
    // keeps its data inline, so a driver call that initialises it again leaks nothing.
    bson_t doc;
    Reply() { bson_init(&doc); }
    ~Reply() { bson_destroy(&doc); }
    // A memberwise copy would leave two owners of one buffer, and both would destroy it.
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
};

// The prefix names the operation and brings its own ": ", since nothing is put between it and the
// driver's message.
DbError driver_error(std::string_view prefix, const bson_error_t& error) {
    return DbError::driver(std::string(prefix) + error.message);
}

// Each value becomes a row of one cell; no values give a table with its column but no rows.
ResultSet single_column(std::string name, std::vector<Json> values) {
    ResultSet result;
    result.columns.push_back(std::move(name));
    for (auto& value : values) result.rows.push_back({std::move(value)});
    result.rowCount = result.rows.size();
    return result;
}

// Reads at most `limit` documents; an error before the first one counts as
// starting the operation, a later one as reading on; too many cells for one
// table fail after `start` too.
std::expected<ResultSet, DbError> read_cursor(mongoc_cursor_t* cursor, std::int64_t limit, std::string_view start,
                                              std::string_view next) {
    std::vector<BsonDocument> documents;
    std::size_t bytes = 0;
    const bson_t* doc = nullptr;
    // The limit is tested first, so no document beyond it is requested from the cursor.
    while (static_cast<std::int64_t>(documents.size()) < limit && mongoc_cursor_next(cursor, &doc)) {
        // Counts BSON bytes, not the size of the JSON made later, and checks before copying so
        // that the document that crosses the limit is not stored.
        bytes += doc->len;
        if (bytes > max_result_bytes)
            return std::unexpected(
                DbError::driver(fmt::format("{}result larger than the limit of {} bytes", next, max_result_bytes)));
        // The cursor owns `doc` and may reuse its memory at the next step, hence the deep copy.
        documents.push_back(BsonDocument::copy_of(doc));
    }
    bson_error_t error{};
    // mongoc_cursor_next answers false both at the end and on failure, and only this call tells
    // them apart. On an error the documents read so far are dropped.
    if (mongoc_cursor_error(cursor, &error))
        return std::unexpected(driver_error(documents.empty() ? start : next, error));
    return documents_to_rows(documents, start);
}

// The limit goes to the server too, so that it does not send more than read_cursor will take.
// singleBatch has the server close its cursor after the first batch.
BsonDocument find_options(std::int64_t limit, const std::optional<BsonDocument>& projection, bool single_batch) {
    BsonDocument options;
    BSON_APPEND_INT64(options.get(), "limit", limit);
    if (single_batch) BSON_APPEND_BOOL(options.get(), "singleBatch", true);
    if (projection) BSON_APPEND_DOCUMENT(options.get(), "projection", projection->get());
    return options;
}

// std::visit needs a matching overload for every alternative of MongoCommand, so a new command
// kind does not compile until it is handled here. In each method the collection is declared before
// the cursor, so the cursor is destroyed first.
class Executor {
public:
    Executor(mongoc_client_t* client, const std::string& database)
        : client_(client), db_(mongoc_client_get_database(client, database.c_str())) {}

    std::expected<ResultSet, DbError> operator()(const Find& find) {
        auto collection = open(find.collection);
        auto options = find_options(find.limit, find.projection, false);
        // The driver sends the query only when the cursor is first advanced, so a bad filter shows
        // up in read_cursor under the first prefix.
        Cursor cursor(mongoc_collection_find_with_opts(collection.get(), find.filter.get(), options.get(), nullptr));
        return read_cursor(cursor.get(), find.limit, "mongo find: ", "mongo find next: ");
    }

    std::expected<ResultSet, DbError> operator()(const FindOne& find) {
        auto collection = open(find.collection);
        auto options = find_options(1, find.projection, true);
        Cursor cursor(mongoc_collection_find_with_opts(collection.get(), find.filter.get(), options.get(), nullptr));
        auto result = read_cursor(cursor.get(), 1, "mongo findOne: ", "mongo findOne: ");
        // No match would otherwise give a table without columns; this gives one named column and
        // no rows.
        if (result && result->rows.empty()) return single_column("value", {});
        return result;
    }

    std::expected<ResultSet, DbError> operator()(const Aggregate& aggregate) {
        auto collection = open(aggregate.collection);
        BsonDocument pipeline;
        bson_t stages;
        // `stages` writes into the buffer of `pipeline`, which must not be touched until the array
        // is ended.
        BSON_APPEND_ARRAY_BEGIN(pipeline.get(), "pipeline", &stages);
        for (std::size_t i = 0; i < aggregate.pipeline.size(); ++i) {
            // A BSON array is stored as a document whose keys are the indexes "0", "1", "2" and so
            // on.
            const std::string index = std::to_string(i);
            BSON_APPEND_DOCUMENT(&stages, index.c_str(), aggregate.pipeline[i].get());
        }
        bson_append_array_end(pipeline.get(), &stages);
        Cursor cursor(
            mongoc_collection_aggregate(collection.get(), MONGOC_QUERY_NONE, pipeline.get(), nullptr, nullptr));
        // The server is given no limit for an aggregate, so find_limit applies only here, while
        // reading.
        return read_cursor(cursor.get(), find_limit, "mongo aggregate: ", "mongo aggregate next: ");
    }

    std::expected<ResultSet, DbError> operator()(const CountDocuments& count) {
        auto collection = open(count.collection);
        bson_error_t error{};
        const std::int64_t n = mongoc_collection_count_documents(collection.get(), count.filter.get(), nullptr, nullptr,
                                                                 nullptr, &error);
        // The driver reports failure as -1; 0 is a valid count.
        if (n < 0) return std::unexpected(driver_error("mongo countDocuments: ", error));
        return single_column("count", {n});
    }

    // Takes no filter: the server answers from the collection's metadata instead of counting
    // documents, so the number may be inexact.
    std::expected<ResultSet, DbError> operator()(const EstimatedDocumentCount& count) {
        auto collection = open(count.collection);
        bson_error_t error{};
        const std::int64_t n = mongoc_collection_estimated_document_count(collection.get(), nullptr, nullptr, nullptr,
                                                                          &error);
        if (n < 0) return std::unexpected(driver_error("mongo estimatedDocumentCount: ", error));
        return single_column("count", {n});
    }

    std::expected<ResultSet, DbError> operator()(const Distinct& distinct) {
        auto collection = open(distinct.collection);
        BsonDocument command;
        // Must be appended first, because the server takes the first key of a command as its name.
        BSON_APPEND_UTF8(command.get(), "distinct", distinct.collection.c_str());
        BSON_APPEND_UTF8(command.get(), "key", distinct.field.c_str());
        BSON_APPEND_DOCUMENT(command.get(), "query", distinct.filter.get());
        Reply reply;
        bson_error_t error{};
        if (!mongoc_collection_read_command_with_opts(collection.get(), command.get(), nullptr, nullptr, &reply.doc,
                                                      &error))
            return std::unexpected(driver_error("mongo distinct: ", error));
        std::vector<Json> values;
        bson_iter_t it, value;
        // A reply without a "values" array gives an empty table rather than an error.
        if (bson_iter_init_find(&it, &reply.doc, "values") && BSON_ITER_HOLDS_ARRAY(&it) &&
            bson_iter_recurse(&it, &value))
            while (bson_iter_next(&value)) values.push_back(bson_to_json(value));
        return single_column("value", std::move(values));
    }

    std::expected<ResultSet, DbError> operator()(const RunCommand& run) {
        Reply reply;
        bson_error_t error{};
        if (!mongoc_database_command_simple(db_.get(), run.command.get(), nullptr, &reply.doc, &error))
            return std::unexpected(driver_error("mongo runCommand: ", error));
        std::vector<BsonDocument> documents;
        // The reply frees its own document, so the table gets a copy. The reply counts as one
        // document: its top-level keys become the columns of a single row, so {"ok": 1} gives one
        // column and one cell.
        documents.push_back(BsonDocument::copy_of(&reply.doc));
        return documents_to_rows(documents, "mongo runCommand: ");
    }

    std::expected<ResultSet, DbError> operator()(const ListCollectionNames&) { return collection_names(); }
    std::expected<ResultSet, DbError> operator()(const ListCollections&) { return collection_names(); }

    std::expected<ResultSet, DbError> operator()(const ListDatabases&) {
        BsonDocument command;
        BSON_APPEND_INT32(command.get(), "listDatabases", 1);
        Reply reply;
        bson_error_t error{};
        // The server accepts listDatabases only on the admin database, so this goes through the
        // client and not db_.
        if (!mongoc_client_command_simple(client_, "admin", command.get(), nullptr, &reply.doc, &error))
            return std::unexpected(driver_error("mongo listDatabases: ", error));
        ResultSet result;
        result.columns = {"name", "sizeOnDisk", "empty"};
        bson_iter_t it, entry;
        if (bson_iter_init_find(&it, &reply.doc, "databases") && BSON_ITER_HOLDS_ARRAY(&it) &&
            bson_iter_recurse(&it, &entry)) {
            while (bson_iter_next(&entry)) {
                if (!BSON_ITER_HOLDS_DOCUMENT(&entry)) continue;
                bson_iter_t field;
                // Defaults in the order of the columns, kept for a field that is missing or, for
                // the first two, of another type.
                std::vector<Json> row{"", 0, false};
                if (bson_iter_recurse(&entry, &field)) {
                    // Fields are matched by key, so their order does not matter. The server may
                    // send sizeOnDisk as a double, and the conversion makes 8192.0 the integer
                    // 8192.
                    while (bson_iter_next(&field)) {
                        const std::string_view key = bson_iter_key(&field);
                        if (key == "name" && BSON_ITER_HOLDS_UTF8(&field))
                            row[0] = bson_to_json(field);
                        else if (key == "sizeOnDisk" && BSON_ITER_HOLDS_NUMBER(&field))
                            row[1] = static_cast<std::int64_t>(bson_iter_as_int64(&field));
                        else if (key == "empty")
                            row[2] = bson_iter_as_bool(&field);
                    }
                }
                result.rows.push_back(std::move(row));
            }
        }
        result.rowCount = result.rows.size();
        return result;
    }

private:
    Collection open(const std::string& name) {
        return Collection(mongoc_database_get_collection(db_.get(), name.c_str()));
    }

    std::expected<ResultSet, DbError> collection_names() {
        bson_error_t error{};
        char** names = mongoc_database_get_collection_names_with_opts(db_.get(), nullptr, &error);
        // Null means failure; a database without collections gives a list that holds only its
        // terminator, and so no rows.
        if (!names) return std::unexpected(driver_error("mongo list_collections: ", error));
        std::vector<Json> values;
        for (char** name = names; *name; ++name) values.emplace_back(std::string(*name));
        // Frees the list and its strings, which is why each name was copied above.
        bson_strfreev(names);
        return single_column("name", std::move(values));
    }

    // Borrowed, not owned: the client must outlive the executor, as the database handle made from
    // it depends on it as well.
    mongoc_client_t* client_;
    Database db_;
};

}  // namespace

std::expected<ResultSet, DbError> execute_shell(mongoc_client_t* client, const std::string& database,
                                                const MongoCommand& command) {
    // The handles live only for this call; the returned result set holds copies and does not refer
    // to driver memory.
    Executor executor(client, database);
    return std::visit(executor, command);
}

}  // namespace kestrova::db::query::mongo
