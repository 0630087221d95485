/*
 * Turns BSON values into JSON cells and lists of documents into result tables. A value is handled
 * by its type: simple ones become plain JSON, others pass through the library's Extended JSON
 * text, and documents and arrays recurse. Two recursions, one for cells and one for the members of
 * a code's scope, share a single walk that takes the next step as a function pointer and applies
 * the depth bound. A table takes two passes over the same documents: the first collects the
 * columns and checks the size, the second fills the rows.
 */
#include "db/query/bson_cells.hpp"

#include <chrono>
#include <cmath>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "db/json_object_builder.hpp"
#include "db/query/document_columns.hpp"
#include "db/value_depth.hpp"
#include "util/utf8.hpp"

namespace kestrova::db::query::mongo {

namespace {

using Json = nlohmann::ordered_json;

// 0000-01-01T00:00:00Z and 10000-01-01T00:00:00Z in milliseconds since 1970.
constexpr std::int64_t first_datable_ms = -62'167'219'200'000;
// The end is exclusive: one millisecond less, 9999-12-31T23:59:59.999Z, is the last instant
// written.
constexpr std::int64_t end_datable_ms = 253'402'300'800'000;

// The range check comes first because the format below holds four-digit years only. 1500 gives
// "1970-01-01T00:00:01.5Z".
std::string date_time_text(std::int64_t ms_since_epoch) {
    if (ms_since_epoch < first_datable_ms || ms_since_epoch >= end_datable_ms) return {};
    using namespace std::chrono;
    const sys_time<milliseconds> instant{milliseconds(ms_since_epoch)};
    // Floor rounds towards the past, so instants before 1970 keep a time of day that is not
    // negative: -1 ms falls on 1969-12-31 at 23:59:59.999.
    const auto day = floor<days>(instant);
    const year_month_day date{day};
    const hh_mm_ss time{instant - day};
    std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                   static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                   time.hours().count(), time.minutes().count(), time.seconds().count());
    if (auto fraction = time.subseconds().count(); fraction != 0) {
        // Padded to three digits before zeros are dropped from the end: 50 ms gives ".050", then
        // ".05". The loop stops at a digit because the fraction is not zero.
        std::string digits = fmt::format(".{:03}", fraction);
        while (digits.back() == '0') digits.pop_back();
        text += digits;
    }
    return text + "Z";
}

// Takes the length rather than relying on a terminator, since a BSON string may contain zero
// bytes. Invalid UTF-8 is replaced here because the JSON library by default throws when it writes
// such text out.
std::string text_of(const char* data, std::size_t length) {
    std::string_view bytes(data, length);
    return utf8::is_valid(bytes) ? std::string(bytes) : utf8::to_lossy(bytes);
}

// The library's relaxed Extended JSON of one value, read back as JSON.
Json library_extended_json(const bson_iter_t& value) {
    // The library writes whole documents, so the value is wrapped under the key "v" and taken out
    // again after parsing.
    BsonDocument holder;
    if (!bson_append_iter(holder.get(), "v", 1, &value)) return nullptr;
    std::size_t length = 0;
    char* text = bson_as_relaxed_extended_json(holder.get(), &length);
    if (!text) return nullptr;
    // With exceptions off, a failed parse gives a discarded value, which is not an object and so
    // ends as null below. The parsed JSON holds its own copies, so the text can be freed before
    // that check.
    Json parsed = Json::parse(std::string_view(text, length), nullptr, false);
    bson_free(text);
    if (!parsed.is_object() || !parsed.contains("v")) return nullptr;
    return std::move(parsed["v"]);
}

// `depth` is the level of the value itself, 1 for the cell. Passing this function on as `value_of`
// makes nested members follow the same rules.
Json json_at_depth(const bson_iter_t& value, std::size_t depth) {
    switch (bson_iter_type(&value)) {
    case BSON_TYPE_DOUBLE: {
        const double number = bson_iter_double(&value);
        // JSON has no notation for NaN or infinity.
        return std::isfinite(number) ? Json(number) : Json(nullptr);
    }
    case BSON_TYPE_UTF8: {
        std::uint32_t length = 0;
        const char* text = bson_iter_utf8(&value, &length);
        return text_of(text, length);
    }
    case BSON_TYPE_DOCUMENT: return members_to_json(value, false, depth, json_at_depth);
    case BSON_TYPE_ARRAY: return members_to_json(value, true, depth, json_at_depth);
    case BSON_TYPE_BOOL: return bson_iter_bool(&value);
    case BSON_TYPE_NULL: return nullptr;
    case BSON_TYPE_INT32: return static_cast<std::int64_t>(bson_iter_int32(&value));
    case BSON_TYPE_INT64: return static_cast<std::int64_t>(bson_iter_int64(&value));
    case BSON_TYPE_OID: {
        // 24 hex digits and the terminating zero, which the returned string leaves out.
        char hex[25];
        bson_oid_to_string(bson_iter_oid(&value), hex);
        return std::string(hex, 24);
    }
    case BSON_TYPE_DATE_TIME: return date_time_text(bson_iter_date_time(&value));
    case BSON_TYPE_BINARY: {
        bson_subtype_t subtype{};
        std::uint32_t length = 0;
        const std::uint8_t* bytes = nullptr;
        bson_iter_binary(&value, &subtype, &length, &bytes);
        // Other subtypes carry a meaning that a bare list of bytes would lose; the Extended JSON
        // form keeps the subtype.
        if (subtype != BSON_SUBTYPE_BINARY) return library_extended_json(value);
        Json out = Json::array();
        for (std::uint32_t i = 0; i < length; ++i) out.push_back(static_cast<std::uint64_t>(bytes[i]));
        return out;
    }
    default: return extended_json(value, depth);
    }
}

// The members under `child`, an iterator before the first of them (none when
// null), each made by `value_of`.
Json members_under(bson_iter_t* child, bool as_array, std::size_t depth, NestedValueOf value_of) {
    // Checked before any child is visited, which bounds the recursion. The text replaces the whole
    // container; one exactly at the bound is still written, along with its scalar members.
    if (depth > max_value_depth) return too_deep_value_text;
    if (as_array) {
        Json out = Json::array();
        while (child && bson_iter_next(child)) out.push_back(value_of(*child, depth + 1));
        return out;
    }
    JsonObjectBuilder out;
    while (child && bson_iter_next(child)) out.set(bson_iter_key(child), value_of(*child, depth + 1));
    return std::move(out).take();
}

// A scope's member as the library writes it inside a whole scope, but with
// its documents and arrays cut at the bound.
Json scope_member_json(const bson_iter_t& value, std::size_t depth) {
    // Scalars differ from those of json_at_depth: an object id here stays {"$oid": ...} instead of
    // becoming bare digits.
    switch (bson_iter_type(&value)) {
    case BSON_TYPE_DOCUMENT: return members_to_json(value, false, depth, scope_member_json);
    case BSON_TYPE_ARRAY: return members_to_json(value, true, depth, scope_member_json);
    default: return extended_json(value, depth);
    }
}

// {"$code": ..., "$scope": ...}, the scope one level deeper; null, as from
// the library, for a code that is not UTF-8.
Json code_with_scope_json(const bson_iter_t& value, std::size_t depth) {
    std::uint32_t length = 0, scope_length = 0;
    const std::uint8_t* scope = nullptr;
    const char* code = bson_iter_codewscope(&value, &length, &scope_length, &scope);
    const std::string_view code_text(code, length);
    if (!utf8::is_valid(code_text)) return nullptr;
    // A view over the iterator's bytes, not a copy, so it needs no bson_destroy; `members` points
    // into it and must not outlive it.
    bson_t scope_document;
    bson_iter_t members;
    // A scope that cannot be read is written as an empty object, or as the too-deep text past the
    // bound.
    const bool readable = bson_init_static(&scope_document, scope, scope_length) &&
                          bson_iter_init(&members, &scope_document);
    // A braced list of pairs that each start with a string becomes an object, here with "$code"
    // first.
    return Json{{"$code", std::string(code_text)},
                {"$scope", members_under(readable ? &members : nullptr, false, depth + 1, scope_member_json)}};
}

// The view points into the document's own bytes and is valid only while that document lives
// unchanged.
std::string_view key_of(const bson_iter_t& it) { return {bson_iter_key(&it), bson_iter_key_len(&it)}; }

}  // namespace

Json bson_to_json(const bson_iter_t& value) { return json_at_depth(value, 1); }

// A parent that cannot be entered gives an empty array or object.
Json members_to_json(const bson_iter_t& parent, bool as_array, std::size_t depth, NestedValueOf value_of) {
    bson_iter_t child;
    return members_under(bson_iter_recurse(&parent, &child) ? &child : nullptr, as_array, depth, value_of);
}

Json extended_json(const bson_iter_t& value, std::size_t depth) {
    if (BSON_ITER_HOLDS_CODEWSCOPE(&value)) return code_with_scope_json(value, depth);
    return library_extended_json(value);
}

std::expected<ResultSet, DbError> documents_to_rows(const std::vector<BsonDocument>& documents, std::string_view lead,
                                                    CellOf cell, std::uint64_t max_cells) {
    // The row count is known up front, so each new key can be checked at once: with 3 documents
    // and a bound of 5 cells, the first key makes 3 cells and passes, the second makes 6 and
    // fails.
    DocumentColumns columns(documents.size(), max_cells);
    for (const auto& document : documents) {
        bson_iter_t it;
        if (!bson_iter_init(&it, document.get())) continue;
        while (bson_iter_next(&it))
            if (!columns.add(key_of(it))) return std::unexpected(columns.too_many_cells(lead));
    }
    ResultSet result;
    result.rows.reserve(documents.size());
    // For each column, the number (from 1) of the last document that filled it.
    std::vector<std::size_t> filled_by(columns.size(), 0);
    // Numbering starts at 1 so that 0 in filled_by can mean "not filled yet". A document that
    // cannot be read still gets its row of nulls.
    for (std::size_t number = 1; number <= documents.size(); ++number) {
        auto& row = result.rows.emplace_back(columns.size(), Json(nullptr));
        bson_iter_t it;
        if (!bson_iter_init(&it, documents[number - 1].get())) continue;
        while (bson_iter_next(&it)) {
            // column_of does not check for an unknown key, so the first pass must have added every
            // key met here.
            const std::size_t column = columns.column_of(key_of(it));
            // In document 3, a key's first value finds a smaller number and is stored; a repeat
            // finds 3 and is skipped. The vector therefore needs no reset between rows.
            if (std::exchange(filled_by[column], number) != number) row[column] = cell(it);
        }
    }
    // Moves the names out, so the column count must not be needed after this.
    result.columns = std::move(columns).take_names();
    result.rowCount = result.rows.size();
    return result;
}

}  // namespace kestrova::db::query::mongo
