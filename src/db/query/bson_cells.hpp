#pragma once

// MongoDB values as the JSON cells of a result set.

#include <bson/bson.h>

#include <cstdint>
#include <expected>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/error.hpp"
#include "db/query/result_limits.hpp"
#include "db/query/result_set.hpp"

namespace kestrova::db::query::mongo {

// An owned BSON document; copies are deep.
class BsonDocument {
public:
    BsonDocument() : doc_(bson_new()) {}
    // Takes ownership of a document made by bson_new and its kin.
    explicit BsonDocument(bson_t* owned) : doc_(owned) {}
    static BsonDocument copy_of(const bson_t* doc) { return BsonDocument(bson_copy(doc)); }

    BsonDocument(const BsonDocument& other) : doc_(bson_copy(other.doc_)) {}
    BsonDocument& operator=(const BsonDocument& other) {
        if (this != &other) *this = BsonDocument(other);
        return *this;
    }
    BsonDocument(BsonDocument&& other) noexcept : doc_(std::exchange(other.doc_, nullptr)) {}
    BsonDocument& operator=(BsonDocument&& other) noexcept {
        std::swap(doc_, other.doc_);
        return *this;
    }
    ~BsonDocument() {
        if (doc_) bson_destroy(doc_);
    }

    const bson_t* get() const { return doc_; }
    bson_t* get() { return doc_; }

private:
    bson_t* doc_;  // a raw pointer: the type's alignment attribute does not survive templates
};

// The value under the iterator as a JSON value: numbers, texts, booleans, null,
// arrays and documents (key order kept) as themselves, non-finite doubles as
// null, object ids as 24 hex digits, date-times as RFC 3339 UTC text (empty
// outside the years 0000 to 9999), generic binary as its bytes, every other
// type in its Extended JSON form (extended_json below). An array or document
// (a code with scope's scope too) nested deeper than db::max_value_depth in
// the cell becomes the text db::too_deep_value_text.
nlohmann::ordered_json bson_to_json(const bson_iter_t& value);

// The members of the document or array under `parent`, which sits `depth`
// levels deep in its cell, each made by `value_of` one level deeper, keys and
// their order kept; past db::max_value_depth the text db::too_deep_value_text.
using NestedValueOf = nlohmann::ordered_json (*)(const bson_iter_t& value, std::size_t depth);
nlohmann::ordered_json members_to_json(const bson_iter_t& parent, bool as_array, std::size_t depth,
                                       NestedValueOf value_of);

// The value under the iterator, `depth` levels deep in its cell, in the
// library's relaxed Extended JSON (null when that cannot be written), but for
// a code with scope, whose {"$code": ..., "$scope": ...} is built here so that
// its scope, one level deeper, is cut past db::max_value_depth like any
// document: the library would write the scope whole, or nothing once it nests
// too deep for the library.
nlohmann::ordered_json extended_json(const bson_iter_t& value, std::size_t depth);

// How a value becomes a cell.
using CellOf = nlohmann::ordered_json (*)(const bson_iter_t& value);

// Columns are the union of the documents' keys in order of first appearance;
// one row per document, each value made a cell by `cell`, null where a
// document lacks a column (a key given twice in one document gives its first
// value). A table of more than `max_cells` cells fails, before any row is
// built, with a driver error after `lead` (the operation's) that names its
// size.
std::expected<ResultSet, DbError> documents_to_rows(const std::vector<BsonDocument>& documents, std::string_view lead,
                                                    CellOf cell = bson_to_json,
                                                    std::uint64_t max_cells = max_result_cells);

}  // namespace kestrova::db::query::mongo
