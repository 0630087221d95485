#include "db/edit/mongo_aggregate.hpp"

#include <unordered_set>

#include "db/driver/mongo.hpp"
#include "db/edit/mongo_bson.hpp"

namespace kestrova::db::edit {

namespace {

using Json = nlohmann::ordered_json;

// {"pipeline": [stage, ...]}, each stage a document.
std::expected<BsonDoc, DbError> pipeline_document(const std::vector<Json>& stages) {
    BsonDoc doc;
    bson_t array;
    bson_append_array_begin(doc.get(), "pipeline", 8, &array);
    std::expected<void, DbError> fault;
    for (std::size_t i = 0; i < stages.size() && fault; ++i) {
        const std::string key = std::to_string(i);
        if (auto done = append_json(&array, key, stages[i]); !done) {
            fault = std::unexpected(DbError::invalid_input("bad pipeline stage: " + done.error().text));
            break;
        }
        bson_iter_t it;
        if (!bson_iter_init_find(&it, &array, key.c_str()) || !BSON_ITER_HOLDS_DOCUMENT(&it))
            fault = std::unexpected(DbError::invalid_input("each pipeline stage must be an object"));
    }
    bson_append_array_end(doc.get(), &array);
    if (!fault) return std::unexpected(std::move(fault.error()));
    return doc;
}

// The documents as the driver gave them, each its BSON bytes.
std::vector<BsonDoc> documents_of(const std::vector<std::string>& bytes) {
    std::vector<BsonDoc> docs;
    for (const auto& document : bytes) {
        BsonDoc copy;
        bson_t view;
        if (bson_init_static(&view, reinterpret_cast<const std::uint8_t*>(document.data()), document.size()))
            bson_concat(copy.get(), &view);
        docs.push_back(std::move(copy));
    }
    return docs;
}

AggregateRows rows_of(const std::vector<BsonDoc>& docs) {
    AggregateRows out;
    std::unordered_set<std::string> seen;
    for (const auto& doc : docs) {
        bson_iter_t it;
        bson_iter_init(&it, doc.get());
        while (bson_iter_next(&it))
            if (seen.insert(bson_iter_key(&it)).second) out.columns.emplace_back(bson_iter_key(&it));
    }
    for (const auto& doc : docs) {
        auto& row = out.rows.emplace_back();
        for (const auto& column : out.columns) {
            bson_iter_t it;
            row.push_back(bson_iter_init_find(&it, doc.get(), column.c_str()) ? bson_to_json_value(it) : Json());
        }
    }
    return out;
}

}  // namespace

bool writes_collection(const Json& stage) {
    return stage.is_object() && (stage.contains("$out") || stage.contains("$merge"));
}

std::expected<void, DbError> check_pipeline(const std::vector<Json>& stages) {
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
    return rows_of(documents_of(*documents));
}

}  // namespace kestrova::db::edit
