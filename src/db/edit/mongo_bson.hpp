#pragma once

#include <bson/bson.h>

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "db/error.hpp"

// JSON values as BSON and back, for the document edits and aggregation.
namespace kestrova::db::edit {

class BsonDoc {
public:
    BsonDoc() : doc_(bson_new()) {}
    ~BsonDoc() {
        if (doc_) bson_destroy(doc_);
    }
    BsonDoc(BsonDoc&& other) noexcept : doc_(std::exchange(other.doc_, nullptr)) {}
    BsonDoc& operator=(BsonDoc&&) = delete;
    BsonDoc(const BsonDoc&) = delete;
    bson_t* get() const { return doc_; }

private:
    bson_t* doc_;
};

// Appends `value` under `key`: an integer as a 64-bit integer (one beyond the
// signed range fails), an Extended JSON wrapper ({"$oid": ...}, {"$date": ...})
// as the value it stands for, other objects as documents. An invalid-input
// error with the message alone on failure.
std::expected<void, DbError> append_json(bson_t* parent, std::string_view key, const nlohmann::ordered_json& value);

// One BSON value as the grid shows it: object ids as hex, dates as RFC 3339
// texts in UTC, NaN and the infinities as null, the rarer kinds in their
// Extended JSON object form; an array or document (a code with scope's scope
// too) nested deeper than db::max_value_depth in the cell as the text
// db::too_deep_value_text.
nlohmann::ordered_json bson_to_json_value(const bson_iter_t& iter);

}  // namespace kestrova::db::edit
