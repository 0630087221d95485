/*
 * Converts JSON values to BSON and BSON values to the JSON shown in grid cells. Both directions
 * choose by the value's type and descend into arrays and documents. Writing hands Extended JSON
 * wrappers to libbson's own parser, and reading falls back to Extended JSON for types without a
 * grid form here. The inner functions report plain texts, which append_json wraps as invalid-input
 * errors.
 */
#include "db/edit/mongo_bson.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "db/query/bson_cells.hpp"
#include "db/query/extended_json.hpp"

namespace kestrova::db::edit {

namespace {

using Json = nlohmann::ordered_json;

// libbson reads the wrapper inside a one-field document.
std::expected<void, std::string> append_wrapper(bson_t* parent, std::string_view key, const Json& object) {
    // The parser expects a whole document, so {"$oid": ...} is read as {"v": {"$oid": ...}} and
    // the value of "v" is then taken out.
    const std::string text = Json{{"v", object}}.dump();
    bson_error_t error{};
    bson_t* doc = bson_new_from_json(reinterpret_cast<const std::uint8_t*>(text.data()),
                                     static_cast<ssize_t>(text.size()), &error);
    if (!doc) return std::unexpected(std::string(error.message));
    bson_iter_t it;
    const bool found = bson_iter_init_find(&it, doc, "v");
    // The value is copied into the parent under the caller's key, so the temporary document can be
    // destroyed right after.
    if (found) bson_append_iter(parent, key.data(), static_cast<int>(key.size()), &it);
    bson_destroy(doc);
    if (!found) return std::unexpected(std::string("unreadable extended JSON value"));
    return {};
}

std::string rfc3339(std::int64_t ms) {
    using namespace std::chrono;
    const sys_time<milliseconds> instant{milliseconds(ms)};
    // Rounds down, not towards zero, so the time of day is never negative before 1970: -1 ms gives
    // 1969-12-31T23:59:59.999Z.
    const auto day = floor<days>(instant);
    const year_month_day date{day};
    // A year that four unsigned digits cannot hold gives an empty text.
    if (int(date.year()) < 0 || int(date.year()) > 9999) return {};
    const hh_mm_ss time{instant - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", int(date.year()), unsigned(date.month()),
                  unsigned(date.day()), int(time.hours().count()), int(time.minutes().count()),
                  int(time.seconds().count()));
    std::string out = text;
    if (const auto fraction = time.subseconds().count(); fraction != 0) {
        // Padded to three digits before trailing zeros go: 5 ms gives .005 and 120 ms gives .12.
        // The fraction is not zero here, so a digit is left to stop the loop.
        std::snprintf(text, sizeof text, "%03d", int(fraction));
        std::string digits = text;
        while (digits.back() == '0') digits.pop_back();
        out += "." + digits;
    }
    return out + "Z";
}

Json grid_value(const bson_iter_t& iter, std::size_t depth) {
    switch (bson_iter_type(&iter)) {
    case BSON_TYPE_DOUBLE: {
        const double d = bson_iter_double(&iter);
        // JSON has no number for NaN or the infinities.
        return std::isfinite(d) ? Json(d) : Json(nullptr);
    }
    case BSON_TYPE_INT32: return bson_iter_int32(&iter);
    case BSON_TYPE_INT64: return bson_iter_int64(&iter);
    case BSON_TYPE_UTF8: {
        std::uint32_t length = 0;
        const char* text = bson_iter_utf8(&iter, &length);
        // Built with the stored length, so a zero byte inside the text does not cut it short.
        return std::string(text, length);
    }
    case BSON_TYPE_BOOL: return bson_iter_bool(&iter);
    case BSON_TYPE_NULL: return nullptr;
    // Passes this function along as the converter for the members, so nested values take the same
    // forms as top-level ones.
    case BSON_TYPE_ARRAY: return query::mongo::members_to_json(iter, true, depth, grid_value);
    case BSON_TYPE_DOCUMENT: return query::mongo::members_to_json(iter, false, depth, grid_value);
    case BSON_TYPE_OID: {
        // 24 hex digits and the terminating zero.
        char hex[25];
        bson_oid_to_string(bson_iter_oid(&iter), hex);
        return std::string(hex);
    }
    case BSON_TYPE_DATE_TIME: return rfc3339(bson_iter_date_time(&iter));
    default: return query::mongo::extended_json(iter, depth);
    }
}

// On failure the parent may keep the members appended so far, so the caller has to discard the
// document it was building.
std::expected<void, std::string> append_value(bson_t* parent, std::string_view key, const Json& value) {
    const char* k = key.data();
    // The length goes along with the key because a string_view need not end in a zero byte.
    const int n = static_cast<int>(key.size());
    switch (value.type()) {
    case Json::value_t::null: bson_append_null(parent, k, n); return {};
    case Json::value_t::boolean: bson_append_bool(parent, k, n, value.get<bool>()); return {};
    case Json::value_t::number_unsigned:
        // The parser stores non-negative integers as unsigned, so a plain 5 comes this way.
        // 9223372036854775808 is refused, as the cast would turn it negative.
        if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::unexpected("integer " + value.dump() + " is out of range for a 64-bit integer");
        bson_append_int64(parent, k, n, static_cast<std::int64_t>(value.get<std::uint64_t>()));
        return {};
    case Json::value_t::number_integer: bson_append_int64(parent, k, n, value.get<std::int64_t>()); return {};
    case Json::value_t::number_float: bson_append_double(parent, k, n, value.get<double>()); return {};
    case Json::value_t::string: {
        const auto& text = value.get_ref<const std::string&>();
        bson_append_utf8(parent, k, n, text.data(), static_cast<int>(text.size()));
        return {};
    }
    case Json::value_t::array: {
        bson_t child;
        bson_append_array_begin(parent, k, n, &child);
        std::size_t index = 0;
        for (const auto& element : value) {
            // A BSON array is a document whose keys are "0", "1" and so on.
            const std::string name = std::to_string(index++);
            if (auto done = append_value(&child, name, element); !done) {
                // libbson needs the child closed before the parent is used again, on failure as
                // well.
                bson_append_array_end(parent, &child);
                return done;
            }
        }
        bson_append_array_end(parent, &child);
        return {};
    }
    case Json::value_t::object: {
        // Tested before the plain document case, which would store the wrapper as a document with
        // a field named "$oid".
        if (query::mongo::is_extended_json_wrapper(value)) return append_wrapper(parent, key, value);
        bson_t child;
        bson_append_document_begin(parent, k, n, &child);
        for (const auto& [name, member] : value.items()) {
            if (auto done = append_value(&child, name, member); !done) {
                bson_append_document_end(parent, &child);
                return done;
            }
        }
        bson_append_document_end(parent, &child);
        return {};
    }
    default: return std::unexpected(std::string("unsupported JSON value"));
    }
}

}  // namespace

std::expected<void, DbError> append_json(bson_t* parent, std::string_view key, const Json& value) {
    auto done = append_value(parent, key, value);
    if (!done) return std::unexpected(DbError::invalid_input(std::move(done.error())));
    return {};
}

// The cell's own value counts as depth 1.
Json bson_to_json_value(const bson_iter_t& iter) { return grid_value(iter, 1); }

}  // namespace kestrova::db::edit
