/*
 * Turns update ops into MongoDB updateOne calls, either written out as text for the preview or run
 * through the client. Both paths refuse inserts and deletes, require an "_id" and convert the
 * "set" values before going further, so such faults fail the whole request. Once the calls start,
 * a fault belongs to its own op and the remaining ops still run.
 */
#include "db/edit/mongo_edit.hpp"

#include <algorithm>

#include "db/driver/mongo.hpp"
#include "db/edit/mongo_bson.hpp"
#include "db/edit_op.hpp"

namespace kestrova::db::edit {

namespace {

using Json = nlohmann::ordered_json;

// The pointer refers into the op's pkValues, so it holds only while the op lives unchanged.
std::expected<const record::RawJson*, DbError> id_of(const EditOp& op) {
    auto it = op.pkValues.find("_id");
    if (it == op.pkValues.end())
        return std::unexpected(DbError::invalid_input("mongo edit requires '_id' in pkValues"));
    return &it->second;
}

// Plain JSON for the preview; the document sent to the server comes from update_document.
Json set_object(const EditOp& op) {
    Json out = Json::object();
    for (const auto& [name, value] : op.set) out[name] = value.get();
    return out;
}

// {"$set": {...}} with every value of the op's "set".
std::expected<BsonDoc, DbError> update_document(const EditOp& op) {
    BsonDoc update;
    bson_t fields;
    bson_append_document_begin(update.get(), "$set", 4, &fields);
    for (const auto& [name, value] : op.set) {
        if (auto done = append_json(&fields, name, value.get()); !done) {
            bson_append_document_end(update.get(), &fields);
            // The conversion's invalid-input error becomes a driver error here, for example
            // "bson(set): integer 9223372036854775808 is out of range for a 64-bit integer".
            return std::unexpected(DbError::driver("bson(set): " + done.error().text));
        }
    }
    bson_append_document_end(update.get(), &fields);
    return update;
}

// Stops at the first op that fails, and the documents keep the order of the ops.
std::expected<std::vector<BsonDoc>, DbError> update_documents(const std::vector<EditOp>& ops) {
    std::vector<BsonDoc> out;
    for (const auto& op : ops) {
        auto doc = update_document(op);
        if (!doc) return std::unexpected(std::move(doc.error()));
        out.push_back(std::move(*doc));
    }
    return out;
}

struct Namespace {
    std::string database;
    std::string collection;
};

Namespace namespace_of(std::string_view table) {
    const auto dot = table.find('.');
    // "orders" means test.orders. Below, "shop.orders.2024" gives database "shop" and collection
    // "orders.2024", since only the first dot splits.
    if (dot == std::string_view::npos) return {"test", std::string(table)};
    return {std::string(table.substr(0, dot)), std::string(table.substr(dot + 1))};
}

EditOutcome update_one(driver::MongoClient& client, const Namespace& ns, std::uint64_t index, const record::RawJson& id,
                       const BsonDoc& update) {
    BsonDoc filter;
    // Unlike a bad "set" value, an "_id" that cannot be converted is found only now, when earlier
    // ops may already have run, so it is reported in this op's outcome.
    if (auto done = append_json(filter.get(), "_id", id.get()); !done)
        return {index, 0, "bson(_id): " + done.error().text};
    auto modified = client.update_one(ns.database, ns.collection, *filter.get(), *update.get());
    if (!modified) return {index, 0, std::move(modified.error().text)};
    // A negative count becomes 0 first; cast directly, -1 would turn into a huge unsigned number.
    return {index, static_cast<std::uint64_t>(std::max<std::int64_t>(*modified, 0)), std::nullopt};
}

}  // namespace

std::expected<std::vector<PreviewStatement>, DbError> mongo_preview(std::string_view table,
                                                                    const std::vector<EditOp>& ops) {
    if (auto refused = refuse_inserts_and_deletes(ops, "Mongo"); !refused)
        return std::unexpected(std::move(refused.error()));
    std::vector<PreviewStatement> out;
    for (const auto& op : ops) {
        auto id = id_of(op);
        if (!id) return std::unexpected(std::move(id.error()));
        // The document is thrown away; converting it shows that the values can be stored.
        if (auto converted = update_document(op); !converted) return std::unexpected(std::move(converted.error()));
        const Json set = set_object(op);
        out.push_back({"db." + std::string(table) + ".updateOne({ _id: " + (*id)->get().dump() +
                           " }, { $set: " + set.dump() + " })",
                       {**id, record::RawJson(set)}});
    }
    return out;
}

std::expected<EditResult, DbError> apply_mongo_edits(driver::MongoClient& client, std::string_view table,
                                                     const std::vector<EditOp>& ops) {
    if (auto refused = refuse_inserts_and_deletes(ops, "Mongo"); !refused)
        return std::unexpected(std::move(refused.error()));
    // Filled for all ops before the first update, so a missing "_id" late in the list leaves
    // nothing half done.
    std::vector<const record::RawJson*> ids;
    for (const auto& op : ops) {
        auto id = id_of(op);
        if (!id) return std::unexpected(std::move(id.error()));
        ids.push_back(*id);
    }
    auto updates = update_documents(ops);
    if (!updates) return std::unexpected(std::move(updates.error()));
    const auto ns = namespace_of(table);
    EditResult result{EditStrategy::mongo_id_set, {}, 0};
    for (std::size_t i = 0; i < ops.size(); ++i) {
        // Ids, updates and ops share the index i, which also becomes the index of the outcome.
        auto outcome = update_one(client, ns, i, *ids[i], (*updates)[i]);
        result.totalRowsAffected += outcome.rowsAffected;
        result.outcomes.push_back(std::move(outcome));
    }
    return result;
}

}  // namespace kestrova::db::edit
