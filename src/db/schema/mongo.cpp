/*
 * Derives a relational-looking schema from a MongoDB server, which need not declare one, by
 * sampling documents. read lists the databases, skips the built-in ones, and has sample_fields
 * collect field names and types for each collection; collection_schema then turns these into
 * columns. Failing to list databases or collections ends the whole read, while a collection whose
 * sample cannot start is merely left out.
 */
#include <mongoc/mongoc.h>

#include <map>
#include <memory>

#include "db/schema/readers.hpp"

namespace kestrova::db::introspect::mongo {

namespace {

// The C driver returns raw pointers, each with its own release function. These deleters let
// unique_ptr call the right one on every return path, and unique_ptr skips a null pointer.
struct StrvFree {
    void operator()(char** names) const { bson_strfreev(names); }
};
struct DatabaseDestroy {
    void operator()(mongoc_database_t* db) const { mongoc_database_destroy(db); }
};
struct CollectionDestroy {
    void operator()(mongoc_collection_t* c) const { mongoc_collection_destroy(c); }
};
struct CursorDestroy {
    void operator()(mongoc_cursor_t* c) const { mongoc_cursor_destroy(c); }
};
using Names = std::unique_ptr<char*, StrvFree>;

// Upper bound on documents read per collection. A field that occurs in none of the sampled ones is
// not reported, and two reads may differ because the sample is random.
constexpr int sample_size = 100;

std::string type_name(bson_type_t type) {
    switch (type) {
    case BSON_TYPE_DOUBLE: return "Double";
    case BSON_TYPE_UTF8: return "String";
    case BSON_TYPE_DOCUMENT: return "Object";
    case BSON_TYPE_ARRAY: return "Array";
    case BSON_TYPE_BINARY: return "Binary";
    case BSON_TYPE_UNDEFINED: return "Undefined";
    case BSON_TYPE_OID: return "ObjectId";
    case BSON_TYPE_BOOL: return "Bool";
    case BSON_TYPE_DATE_TIME: return "Date";
    case BSON_TYPE_NULL: return "Null";
    case BSON_TYPE_REGEX: return "RegExp";
    case BSON_TYPE_DBPOINTER: return "DbPointer";
    case BSON_TYPE_CODE: return "Code";
    case BSON_TYPE_SYMBOL: return "Symbol";
    case BSON_TYPE_CODEWSCOPE: return "CodeWithScope";
    case BSON_TYPE_INT32: return "Int32";
    case BSON_TYPE_TIMESTAMP: return "Timestamp";
    case BSON_TYPE_INT64: return "Int64";
    case BSON_TYPE_DECIMAL128: return "Decimal128";
    case BSON_TYPE_MINKEY: return "MinKey";
    case BSON_TYPE_MAXKEY: return "MaxKey";
    // A type code outside the list gives an empty name; the field is still reported.
    default: return {};
    }
}

bool is_system_database(std::string_view name) { return name == "admin" || name == "config" || name == "local"; }

// The collection's fields from a sample of its documents, each with the type
// of its first occurrence; absent when the sample cannot be started.
std::optional<std::map<std::string, std::string>> sample_fields(mongoc_database_t* db, const char* collection_name) {
    std::unique_ptr<mongoc_collection_t, CollectionDestroy> collection(
        mongoc_database_get_collection(db, collection_name));
    // Builds {"pipeline": [{"$sample": {"size": 100}}]} on the heap.
    bson_t* pipeline = BCON_NEW("pipeline", "[", "{", "$sample", "{", "size", BCON_INT32(sample_size), "}", "}", "]");
    // Declared after the collection so that it is destroyed first.
    std::unique_ptr<mongoc_cursor_t, CursorDestroy> cursor(
        mongoc_collection_aggregate(collection.get(), MONGOC_QUERY_NONE, pipeline, nullptr, nullptr));
    // The cursor has been built by now, so the pipeline is released before the reading starts.
    bson_destroy(pipeline);
    std::map<std::string, std::string> fields;
    // Points into memory of the cursor and is valid only until the next step, hence the string
    // copies in the map.
    const bson_t* document = nullptr;
    bool any = false;
    while (mongoc_cursor_next(cursor.get(), &document)) {
        any = true;
        // Walks top-level fields only. If a is an Int32 in the first document and a String in the
        // second, try_emplace keeps Int32.
        bson_iter_t it;
        if (!bson_iter_init(&it, document)) continue;
        while (bson_iter_next(&it)) fields.try_emplace(bson_iter_key(&it), type_name(bson_iter_type(&it)));
    }
    bson_error_t error{};
    // A sample that failed before its first document was never started.
    if (!any && mongoc_cursor_error(cursor.get(), &error)) return std::nullopt;
    // An empty collection gives an empty map, not an absent one, so it still appears. An error
    // after the first document keeps what was gathered.
    return fields;
}

// Ordinals follow the map's byte order, not document order: fields name, _id and Age become Age 0,
// _id 1 and name 2.
TableSchema collection_schema(const std::map<std::string, std::string>& fields) {
    TableSchema table;
    std::uint32_t ordinal = 0;
    for (const auto& [name, type] : fields) {
        ColumnSchema column;
        column.name = name;
        column.dataType = type;
        column.ordinal = ordinal++;
        table.columns.push_back(std::move(column));
    }
    // MongoDB keys every collection by _id, so this holds even when the sample was empty.
    table.primaryKeys.push_back("_id");
    return table;
}

}  // namespace

std::expected<DbSchema, DbError> read(mongoc_client_t* client) {
    bson_error_t error{};
    Names databases(mongoc_client_get_database_names_with_opts(client, nullptr, &error));
    if (!databases) return std::unexpected(DbError::driver(std::string("mongo list_databases: ") + error.message));
    DbSchema result;
    // The name lists end with a null pointer, which stops both loops.
    for (char** name = databases.get(); *name; ++name) {
        if (is_system_database(*name)) continue;
        std::unique_ptr<mongoc_database_t, DatabaseDestroy> db(mongoc_client_get_database(client, *name));
        Names collections(mongoc_database_get_collection_names_with_opts(db.get(), nullptr, &error));
        if (!collections)
            return std::unexpected(DbError::driver(std::string("mongo list_collections: ") + error.message));
        SchemaObjects objects;
        for (char** collection = collections.get(); *collection; ++collection) {
            auto fields = sample_fields(db.get(), *collection);
            if (!fields) continue;
            objects.tables.insert_or_assign(*collection, collection_schema(*fields));
        }
        // A database without any described collection still gets an entry.
        result.insert_or_assign(*name, std::move(objects));
    }
    return result;
}

}  // namespace kestrova::db::introspect::mongo
