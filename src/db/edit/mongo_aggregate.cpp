/*
 * Converts JSON stages into one BSON pipeline document, runs it through the Mongo client and turns
 * the returned documents into a table of columns and rows. Conversion comes first, so a bad stage
 * ends the call before the client is used. The same conversion also serves as a check on its own.
 */
#include "db/edit/mongo_aggregate.hpp"

#include "db/driver/mongo.hpp"
#include "db/edit/mongo_bson.hpp"
#include "db/query/bson_cells.hpp"

namespace kestrova::db::edit {

namespace {

using Json = nlohmann::ordered_json;

// {"pipeline": [stage, ...]}, each stage a document.
std::expected<BsonDoc, DbError> pipeline_document(const std::vector<Json>& stages) {
    BsonDoc doc;
    bson_t array;
    bson_append_array_begin(doc.get(), "pipeline", 8, &array);
    // Starts out holding success; the loop goes on only while that is so.
    std::expected<void, DbError> fault;
    for (std::size_t i = 0; i < stages.size() && fault; ++i) {
        const std::string key = std::to_string(i);
        if (auto done = append_json(&array, key, stages[i]); !done) {
            fault = std::unexpected(DbError::invalid_input("bad pipeline stage: " + done.error().text));
            break;
        }
        // The stage is read back from the array because its JSON type is not enough: an Extended
        // JSON wrapper such as {"$oid": ...} is a JSON object but is appended as an object id.
        bson_iter_t it;
        if (!bson_iter_init_find(&it, &array, key.c_str()) || !BSON_ITER_HOLDS_DOCUMENT(&it))
            fault = std::unexpected(DbError::invalid_input("each pipeline stage must be an object"));
    }
    // Reached after a fault too, so the array is closed before the document is destroyed.
    bson_append_array_end(doc.get(), &array);
    if (!fault) return std::unexpected(std::move(fault.error()));
    return doc;
}

// The documents as the driver gave them, each its BSON bytes; bytes that are
// no document give an empty one.
std::vector<query::mongo::BsonDocument> documents_of(const std::vector<std::string>& bytes) {
    std::vector<query::mongo::BsonDocument> docs;
    docs.reserve(bytes.size());
    for (const auto& document : bytes) {
        bson_t* copy = bson_new_from_data(reinterpret_cast<const std::uint8_t*>(document.data()), document.size());
        docs.emplace_back(copy ? copy : bson_new());
    }
    return docs;
}

}  // namespace

// Only the stage's own keys count; a stage that is no object gives false.
bool writes_collection(const Json& stage) {
    return stage.is_object() && (stage.contains("$out") || stage.contains("$merge"));
}

std::expected<void, DbError> check_pipeline(const std::vector<Json>& stages) {
    // The converted document is dropped; only its error matters here.
    auto doc = pipeline_document(stages);
    if (!doc) return std::unexpected(std::move(doc.error()));
    return {};
}

std::expected<AggregateRows, DbError> run_aggregation(driver::MongoClient& client, const std::string& database,
                                                      const std::string& collection, const std::vector<Json>& stages,
                                                      std::size_t limit) {
    auto pipeline = pipeline_document(stages);
    if (!pipeline) return std::unexpected(std::move(pipeline.error()));
    auto documents = client.aggregate(database, collection, *pipeline->get(), limit);
    if (!documents) return std::unexpected(std::move(documents.error()));
    // Cells go through bson_to_json_value, so they take the grid's forms for ids and dates.
    auto table = query::mongo::documents_to_rows(documents_of(*documents), "aggregate: ", &bson_to_json_value);
    if (!table) return std::unexpected(std::move(table.error()));
    return AggregateRows{std::move(table->columns), std::move(table->rows)};
}

}  // namespace kestrova::db::edit
