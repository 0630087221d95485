/*
 * Turns the bytes of one BSON document into ordered JSON by walking it with libbson iterators.
 * bson_document_to_json enters through scope_of, which checks the bytes; members_of then goes
 * through one level, and value_of converts a single value. Nested documents and arrays go back
 * through document_of into members_of, and code scopes through scope_of, so the functions recurse
 * into one another. The depth passed along is what bounds that recursion.
 */
#include "db/driver/mongo_json.hpp"

#include <bson/bson.h>

#include <cmath>
#include <cstdio>

#include "db/json_object_builder.hpp"
#include "db/value_depth.hpp"
#include "util/base64.hpp"
#include "util/utf8.hpp"

namespace kestrova::db::driver {

namespace {

using nlohmann::ordered_json;

// `depth` is how deep in its cell an array or document at that place sits.
ordered_json document_of(const bson_iter_t& parent, bool as_array, std::size_t depth);
ordered_json scope_of(std::string_view bytes, std::size_t depth);

std::string text_of(const char* data, std::uint32_t length) { return std::string(data, length); }

// An object id is 12 bytes, written as 24 hex digits; the 25th character is the terminator.
std::string oid_hex(const bson_oid_t* oid) {
    char hex[25];
    bson_oid_to_string(oid, hex);
    return hex;
}

// Texts that are not UTF-8 cannot be rendered, so their field is null.
ordered_json checked_text(std::string text) {
    if (!utf8::is_valid(text)) return nullptr;
    return text;
}

// Converts the value the iterator stands on. Kinds that JSON has become plain values; the others
// become an object whose "$" key names the kind. The iterator is not moved, as members_of advances
// it.
ordered_json value_of(const bson_iter_t& iter, std::size_t depth) {
    switch (bson_iter_type(&iter)) {
    case BSON_TYPE_DOUBLE: {
        const double value = bson_iter_double(&iter);
        // JSON has no NaN or infinity, so these become null.
        if (!std::isfinite(value)) return nullptr;
        return value;
    }
    case BSON_TYPE_INT32: return bson_iter_int32(&iter);
    case BSON_TYPE_INT64: return bson_iter_int64(&iter);
    case BSON_TYPE_UTF8: {
        std::uint32_t length = 0;
        const char* text = bson_iter_utf8(&iter, &length);
        return checked_text(text_of(text, length));
    }
    case BSON_TYPE_BOOL: return bson_iter_bool(&iter);
    case BSON_TYPE_NULL: return nullptr;
    case BSON_TYPE_DOCUMENT: return document_of(iter, false, depth);
    case BSON_TYPE_ARRAY: return document_of(iter, true, depth);
    case BSON_TYPE_OID: return ordered_json{{"$oid", oid_hex(bson_iter_oid(&iter))}};
    case BSON_TYPE_DATE_TIME:
        // Milliseconds since the Unix epoch, written as text so that no 64-bit digits are lost to
        // a reader that keeps numbers as doubles. One second after the epoch gives {"$date":
        // {"$numberLong": "1000"}}.
        return ordered_json{{"$date", {{"$numberLong", std::to_string(bson_iter_date_time(&iter))}}}};
    case BSON_TYPE_BINARY: {
        bson_subtype_t subtype{};
        std::uint32_t length = 0;
        const std::uint8_t* bytes = nullptr;
        bson_iter_binary(&iter, &subtype, &length, &bytes);
        // Generic binary becomes a plain list of byte values: the bytes 01 ff give [1, 255]. Other
        // subtypes keep their subtype beside base64 text.
        if (subtype == BSON_SUBTYPE_BINARY) {
            ordered_json list = ordered_json::array();
            for (std::uint32_t i = 0; i < length; ++i) list.push_back(bytes[i]);
            return list;
        }
        char code[3];
        // Two hex digits and the terminator fill the three characters: subtype 4 gives "04".
        std::snprintf(code, sizeof code, "%02x", static_cast<unsigned>(subtype) & 0xff);
        const std::string data(reinterpret_cast<const char*>(bytes), length);
        return ordered_json{{"$binary", {{"base64", util::base64_encode(data)}, {"subType", code}}}};
    }
    case BSON_TYPE_DECIMAL128: {
        bson_decimal128_t value;
        bson_iter_decimal128(&iter, &value);
        char text[BSON_DECIMAL128_STRING];
        // Decimal text keeps digits that a double would round away.
        bson_decimal128_to_string(&value, text);
        return ordered_json{{"$numberDecimal", text}};
    }
    case BSON_TYPE_TIMESTAMP: {
        std::uint32_t seconds = 0, increment = 0;
        bson_iter_timestamp(&iter, &seconds, &increment);
        return ordered_json{{"$timestamp", {{"t", seconds}, {"i", increment}}}};
    }
    case BSON_TYPE_REGEX: {
        const char* options = nullptr;
        const char* pattern = bson_iter_regex(&iter, &options);
        return ordered_json{
            {"$regularExpression",
             {{"pattern", checked_text(pattern ? pattern : "")}, {"options", checked_text(options ? options : "")}}}};
    }
    case BSON_TYPE_CODE: {
        std::uint32_t length = 0;
        const char* code = bson_iter_code(&iter, &length);
        return ordered_json{{"$code", checked_text(text_of(code, length))}};
    }
    case BSON_TYPE_CODEWSCOPE: {
        std::uint32_t length = 0, scope_length = 0;
        const std::uint8_t* scope = nullptr;
        const char* code = bson_iter_codewscope(&iter, &length, &scope_length, &scope);
        // The scope sits inside the object {"$code", "$scope"}.
        ordered_json scope_json = scope_of(std::string_view(reinterpret_cast<const char*>(scope), scope_length),
                                           depth + 1);
        return ordered_json{{"$code", checked_text(text_of(code, length))}, {"$scope", std::move(scope_json)}};
    }
    case BSON_TYPE_SYMBOL: {
        std::uint32_t length = 0;
        const char* symbol = bson_iter_symbol(&iter, &length);
        return ordered_json{{"$symbol", checked_text(text_of(symbol, length))}};
    }
    case BSON_TYPE_DBPOINTER: {
        std::uint32_t length = 0;
        const char* collection = nullptr;
        const bson_oid_t* oid = nullptr;
        bson_iter_dbpointer(&iter, &length, &collection, &oid);
        return ordered_json{
            {"$dbPointer", {{"$ref", checked_text(text_of(collection, length))}, {"$id", {{"$oid", oid_hex(oid)}}}}}};
    }
    case BSON_TYPE_UNDEFINED: return ordered_json{{"$undefined", true}};
    case BSON_TYPE_MINKEY: return ordered_json{{"$minKey", 1}};
    case BSON_TYPE_MAXKEY: return ordered_json{{"$maxKey", 1}};
    // A type without a case above becomes null, so its field still shows.
    default: return nullptr;
    }
}

// Reads the remaining elements of one level. The depth is tested before any element is read, so a
// level that sits too deep is replaced by a fixed text while its siblings are still converted.
// Children are passed depth + 1: an array directly in a cell is at depth 1, and an array inside it
// at depth 2.
ordered_json members_of(bson_iter_t& child, bool as_array, std::size_t depth) {
    if (depth > max_value_depth) return too_deep_value_text;
    if (as_array) {
        ordered_json out = ordered_json::array();
        while (bson_iter_next(&child)) out.push_back(value_of(child, depth + 1));
        return out;
    }
    JsonObjectBuilder out;
    // The iterator stops at the end and also at a malformed element, so the fields read before
    // such an element are kept.
    while (bson_iter_next(&child)) {
        std::string key = bson_iter_key(&child);
        // Unlike a text value, a bad key is repaired rather than made null, as the value needs a
        // name to be stored under.
        if (!utf8::is_valid(key)) key = utf8::to_lossy(key);
        out.set(std::move(key), value_of(child, depth + 1));
    }
    return std::move(out).take();
}

ordered_json document_of(const bson_iter_t& parent, bool as_array, std::size_t depth) {
    bson_iter_t child;
    if (!bson_iter_recurse(&parent, &child)) return nullptr;
    return members_of(child, as_array, depth);
}

// Bytes that are no BSON document give an empty object.
ordered_json scope_of(std::string_view bytes, std::size_t depth) {
    bson_t document;
    // The document only views these bytes and copies nothing, so they must stay alive until
    // members_of has returned.
    if (!bson_init_static(&document, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
        return ordered_json::object();
    bson_iter_t iter;
    if (!bson_iter_init(&iter, &document)) return ordered_json::object();
    return members_of(iter, false, depth);
}

}  // namespace

// The document's fields are the cells, so the document itself sits at depth 0.
ordered_json bson_document_to_json(std::string_view bytes) { return scope_of(bytes, 0); }

}  // namespace kestrova::db::driver
