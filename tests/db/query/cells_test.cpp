/*
 * Checks how BSON values and Redis replies become JSON cells, and how whole documents become a
 * table. The single-value tests put a value under one key, convert it and compare the result with
 * expected JSON; the table tests pass lists of documents to documents_to_rows and look at columns,
 * rows and the size limit. Two further tests send the same input through three separate BSON
 * converters, so that depth limits and key order hold alike in each. Json is the ordered variant,
 * which makes key order part of what a dump shows.
 */
#include <bson/bson.h>

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/driver/mongo_json.hpp"
#include "db/edit/mongo_bson.hpp"
#include "db/query/bson_cells.hpp"
#include "db/query/redis_cells.hpp"
#include "db/value_depth.hpp"
#include "support/nested_values.hpp"

namespace kestrova::db::query {
namespace {

using Json = nlohmann::ordered_json;
using mongo::BsonDocument;

// The JSON cell of the value under key "v".
Json cell(const BsonDocument& doc) {
    // The iterator reads the document's own bytes, so doc has to live until the conversion is
    // done. A temporary passed as the argument does, since it lasts until the end of the caller's
    // full expression.
    bson_iter_t it;
    EXPECT_TRUE(bson_iter_init_find(&it, doc.get(), "v"));
    return mongo::bson_to_json(it);
}

// Takes any callable that accepts a raw bson_t pointer and runs it on an empty document, so a test
// can write types and repeated keys that are awkward to express as JSON text.
template <typename F>
BsonDocument with(F append) {
    BsonDocument doc;
    append(doc.get());
    return doc;
}

// Reads MongoDB extended JSON, in which {"$oid": ...} yields a real object id instead of a nested
// document. Text that does not parse is recorded as a test failure, and the caller then gets an
// empty document so that it never holds a null one.
BsonDocument from_json(const std::string& json) {
    bson_error_t error{};
    bson_t* doc = bson_new_from_json(reinterpret_cast<const std::uint8_t*>(json.data()),
                                     static_cast<ssize_t>(json.size()), &error);
    EXPECT_NE(doc, nullptr) << error.message;
    return BsonDocument(doc ? doc : bson_new());
}

TEST(BsonCells, EachTypeBecomesItsCell) {
    const std::uint8_t three[] = {1, 2, 255};
    const std::uint8_t uuid[16] = {0x12, 0x34, 0x56, 0x78, 0x12, 0x34, 0x56, 0x78,
                                   0x12, 0x34, 0x56, 0x78, 0x12, 0x34, 0x56, 0x78};
    bson_oid_t oid;
    bson_oid_init_from_string(&oid, "65f0a1b2c3d4e5f601234567");
    bson_decimal128_t decimal;
    bson_decimal128_from_string("1.50", &decimal);
    BsonDocument scope = from_json(R"({"x": 1})");

    struct Case {
        std::string name;
        BsonDocument doc;
        Json cell;
    };
    std::vector<Case> cases;
    // The append runs inside this call, which is why the lambdas below may borrow locals such as
    // oid, decimal and scope by reference.
    auto add = [&](std::string name, auto append, Json expected) {
        cases.push_back({std::move(name), with(append), std::move(expected)});
    };
    add(
        "double", [](bson_t* d) { BSON_APPEND_DOUBLE(d, "v", 2.5); }, 2.5);
    // JSON has no number for NaN or for the infinities, so this case and the next expect null.
    add(
        "nan", [](bson_t* d) { BSON_APPEND_DOUBLE(d, "v", std::nan("")); }, nullptr);
    add(
        "infinity", [](bson_t* d) { BSON_APPEND_DOUBLE(d, "v", -std::numeric_limits<double>::infinity()); }, nullptr);
    add(
        "text", [](bson_t* d) { BSON_APPEND_UTF8(d, "v", "h\u00e9llo"); }, "h\u00e9llo");
    add(
        "int32", [](bson_t* d) { BSON_APPEND_INT32(d, "v", 7); }, 7);
    add(
        "int64 -1", [](bson_t* d) { BSON_APPEND_INT64(d, "v", -1); }, -1);
    // This is 2^53 + 1, the first positive integer a double cannot hold. A detour through double
    // would end in 992 instead of 993.
    add(
        "int64 big", [](bson_t* d) { BSON_APPEND_INT64(d, "v", 9'007'199'254'740'993); }, 9'007'199'254'740'993);
    add(
        "bool", [](bson_t* d) { BSON_APPEND_BOOL(d, "v", true); }, true);
    add(
        "null", [](bson_t* d) { BSON_APPEND_NULL(d, "v"); }, nullptr);
    add(
        "object id", [&](bson_t* d) { BSON_APPEND_OID(d, "v", &oid); }, "65f0a1b2c3d4e5f601234567");
    add(
        "date whole", [](bson_t* d) { BSON_APPEND_DATE_TIME(d, "v", 1'714'566'600'000); }, "2024-05-01T12:30:00Z");
    // Trailing zeros of the fraction go and leading ones stay: 500 ms gives .5, 12 ms gives .012,
    // and a whole second gives no fraction.
    add(
        "date half", [](bson_t* d) { BSON_APPEND_DATE_TIME(d, "v", 1'714'566'600'500); }, "2024-05-01T12:30:00.5Z");
    add(
        "date ms", [](bson_t* d) { BSON_APPEND_DATE_TIME(d, "v", 1'714'566'600'012); }, "2024-05-01T12:30:00.012Z");
    // Seconds must be rounded down, not towards zero: -1 ms is second -1 plus 999 ms. Truncating
    // would give second 0 and a fraction of -1 ms.
    add(
        "date before 1970", [](bson_t* d) { BSON_APPEND_DATE_TIME(d, "v", -1); }, "1969-12-31T23:59:59.999Z");
    // The first millisecond of year 0. The next case lies one millisecond earlier, so the two sit
    // on either side of the lower edge of four-digit years.
    add(
        "date year 0", [](bson_t* d) { BSON_APPEND_DATE_TIME(d, "v", -62'167'219'200'000); }, "0000-01-01T00:00:00Z");
    add(
        "date before year 0", [](bson_t* d) { BSON_APPEND_DATE_TIME(d, "v", -62'167'219'200'001); }, "");
    // The first instant of year 10000, one millisecond past the last date that fits a four-digit
    // year.
    add(
        "date year 10000", [](bson_t* d) { BSON_APPEND_DATE_TIME(d, "v", 253'402'300'800'000); }, "");
    // The byte 255 shows that bytes are read as unsigned; as a signed char it would come out as
    // -1.
    add(
        "generic binary", [&](bson_t* d) { BSON_APPEND_BINARY(d, "v", BSON_SUBTYPE_BINARY, three, 3); },
        Json::array({1, 2, 255}));
    // A UUID stays in extended JSON, which carries the subtype; an array of numbers like the one
    // above would lose it.
    add(
        "uuid binary", [&](bson_t* d) { BSON_APPEND_BINARY(d, "v", BSON_SUBTYPE_UUID, uuid, 16); },
        Json::parse(R"({"$binary": {"base64": "EjRWeBI0VngSNFZ4EjRWeA==", "subType": "04"}})"));
    // From here down to the db pointer, the cells are extended JSON wrappers that keep the BSON
    // type visible, where plain JSON has no such type.
    add(
        "regex", [](bson_t* d) { BSON_APPEND_REGEX(d, "v", "^a.*", "i"); },
        Json::parse(R"({"$regularExpression": {"pattern": "^a.*", "options": "i"}})"));
    add(
        "code", [](bson_t* d) { BSON_APPEND_CODE(d, "v", "return 1"); }, Json::parse(R"({"$code": "return 1"})"));
    add(
        "code with scope", [&](bson_t* d) { BSON_APPEND_CODE_WITH_SCOPE(d, "v", "x", scope.get()); },
        Json::parse(R"({"$code": "x", "$scope": {"x": 1}})"));
    add(
        "timestamp", [](bson_t* d) { BSON_APPEND_TIMESTAMP(d, "v", 1700000000, 3); },
        Json::parse(R"({"$timestamp": {"t": 1700000000, "i": 3}})"));
    add(
        "symbol", [](bson_t* d) { BSON_APPEND_SYMBOL(d, "v", "sym"); }, Json::parse(R"({"$symbol": "sym"})"));
    // The decimal travels as a string, so the trailing zero of 1.50 survives; as a JSON number it
    // would become 1.5.
    add(
        "decimal", [&](bson_t* d) { BSON_APPEND_DECIMAL128(d, "v", &decimal); },
        Json::parse(R"({"$numberDecimal": "1.50"})"));
    add(
        "undefined", [](bson_t* d) { BSON_APPEND_UNDEFINED(d, "v"); }, Json::parse(R"({"$undefined": true})"));
    add(
        "max key", [](bson_t* d) { BSON_APPEND_MAXKEY(d, "v"); }, Json::parse(R"({"$maxKey": 1})"));
    add(
        "min key", [](bson_t* d) { BSON_APPEND_MINKEY(d, "v"); }, Json::parse(R"({"$minKey": 1})"));
    // Inside a db pointer the id keeps its $oid wrapper, unlike a bare object id, which becomes
    // plain text.
    add(
        "db pointer", [&](bson_t* d) { BSON_APPEND_DBPOINTER(d, "v", "db.coll", &oid); },
        Json::parse(R"({"$dbPointer": {"$ref": "db.coll", "$id": {"$oid": "65f0a1b2c3d4e5f601234567"}}})"));
    // Keys run z, a, m, so any sorting would show. The object id inside becomes text just as at
    // the top, which shows that nested values follow the same rules.
    cases.push_back(
        {"nested keeps order",
         from_json(R"({"v": {"z": 1, "a": [true, {"y": null, "b": "t"}], "m": {"$oid": "65f0a1b2c3d4e5f601234567"}}})"),
         Json::parse(R"({"z": 1, "a": [true, {"y": null, "b": "t"}], "m": "65f0a1b2c3d4e5f601234567"})")});

    for (const auto& c : cases) {
        const Json got = cell(c.doc);
        // Numbers compare by value here, 7 being equal to 7.0, so this check needs the stricter
        // one on the dump after it.
        EXPECT_EQ(got, c.cell) << c.name << ": " << got.dump();
        EXPECT_EQ(got.dump(), c.cell.dump()) << c.name;  // key order and number kinds too
    }
    EXPECT_TRUE(cell(with([](bson_t* d) { BSON_APPEND_INT64(d, "v", -1); })).is_number_integer());
    // A double with no fraction must stay a double: 3.0 is not to be tidied into the integer 3.
    EXPECT_TRUE(cell(with([](bson_t* d) { BSON_APPEND_DOUBLE(d, "v", 3.0); })).is_number_float());
}

// A document of `keys` keys: `prefix` and a number, each holding its number.
BsonDocument numbered_keys(const std::string& prefix, int keys, int first = 0) {
    BsonDocument doc;
    // Key numbers start at first and not at 0: numbered_keys("k", 10, 20) gives k20 to k29,
    // holding 20 to 29.
    for (int i = first; i < first + keys; ++i) BSON_APPEND_INT32(doc.get(), (prefix + std::to_string(i)).c_str(), i);
    return doc;
}

TEST(BsonCells, DocumentsBecomeRowsUnderTheUnionOfTheirKeys) {
    std::vector<BsonDocument> documents;
    documents.push_back(from_json(R"({"a": 1, "b": {"x": [1]}})"));
    documents.push_back(from_json(R"({"b": "two", "c": null})"));
    documents.push_back(from_json("{}"));
    // A key given twice keeps its first value.
    documents.push_back(with([](bson_t* d) {
        BSON_APPEND_INT32(d, "c", 1);
        BSON_APPEND_INT32(d, "d", 2);
        BSON_APPEND_INT32(d, "c", 3);
    }));
    const auto result = mongo::documents_to_rows(documents, "mongo find: ");
    ASSERT_TRUE(result) << result.error().text;
    // Columns come in the order in which keys are first met: a and b from the first document, c
    // from the second, d from the fourth. The empty third document adds no column but still gets a
    // row.
    EXPECT_EQ(result->columns, (std::vector<std::string>{"a", "b", "c", "d"}));
    ASSERT_EQ(result->rows.size(), 4u);
    EXPECT_EQ(Json(result->rows[0]).dump(), R"([1,{"x":[1]},null,null])");
    // The null under c was in the document while the one under a fills in for a missing key; the
    // row does not tell them apart.
    EXPECT_EQ(Json(result->rows[1]).dump(), R"([null,"two",null,null])");
    EXPECT_EQ(Json(result->rows[2]).dump(), R"([null,null,null,null])");
    EXPECT_EQ(Json(result->rows[3]).dump(), R"([null,null,1,2])");
    EXPECT_EQ(result->rowCount, 4u);
    EXPECT_EQ(result->durationMs, 0u);
    EXPECT_FALSE(result->rowsAffected);

    // No documents at all is a success with an empty table, not an error.
    const auto none = mongo::documents_to_rows({}, "mongo find: ");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->columns.empty());
    EXPECT_TRUE(none->rows.empty());
    EXPECT_EQ(none->rowCount, 0u);
}

TEST(BsonCells, DocumentsWithNoKeySharedEachFillTheirOwnColumns) {
    // Document d holds keys k(10d) to k(10d + 9), which makes 3,000 columns by 300 rows, or
    // 900,000 cells, all but 3,000 of them null.
    constexpr int documents_count = 300, keys = 10;
    std::vector<BsonDocument> documents;
    for (int d = 0; d < documents_count; ++d) documents.push_back(numbered_keys("k", keys, d * keys));
    const auto result = mongo::documents_to_rows(documents, "mongo find: ");
    ASSERT_TRUE(result) << result.error().text;
    ASSERT_EQ(result->columns.size(), std::size_t{documents_count * keys});
    ASSERT_EQ(result->rows.size(), std::size_t{documents_count});
    // Misplaced cells are counted and checked once at the end, so a shift in the columns gives one
    // failure instead of hundreds of thousands.
    int misplaced = 0;
    for (int column = 0; column < documents_count * keys; ++column) {
        if (result->columns[column] != "k" + std::to_string(column)) ++misplaced;
        for (int row = 0; row < documents_count; ++row) {
            const Json& cell = result->rows[row][column];
            // The whole-number division finds the row that owns a column: column 25 belongs to row
            // 2, where the cell must be 25, and in the other rows it must be null.
            if (column / keys == row ? cell != column : !cell.is_null()) ++misplaced;
        }
    }
    EXPECT_EQ(misplaced, 0);
}

// The bound is on rows x columns; counting stops at the key that passes it.
TEST(BsonCells, ATablePastTheCellBoundFailsWithItsSize) {
    struct Case {
        std::string name;
        std::vector<std::string> documents;
        std::uint64_t max_cells;
        std::string error;  // empty: answered
    };
    // The first two cases have 3 rows by 3 keys, 9 cells, which passes a bound of 9 and fails one
    // of 8. In the third, two rows make each new key cost 2 cells: a gives 2, b gives 4, c gives 6
    // and passes 5, so the message says at least 3 keys although the document has five.
    const std::vector<Case> cases = {
        {"three by three at the bound", {R"({"a": 1})", R"({"b": 1})", R"({"c": 1})"}, 9, ""},
        {"three by three past it",
         {R"({"a": 1})", R"({"b": 1})", R"({"c": 1})"},
         8,
         "mongo find: the documents have at least 3 distinct keys: more than 8 cells"},
        {"stopped inside a document",
         {R"({"a": 1, "b": 2, "c": 3, "d": 4, "e": 5})", "{}"},
         5,
         "mongo find: the documents have at least 3 distinct keys: more than 5 cells"},
        {"shared keys count once", {R"({"a": 1, "b": 2})", R"({"b": 1, "a": 2})"}, 4, ""},
        {"rows without keys hold no cells", {"{}", "{}"}, 0, ""},
    };
    for (const auto& c : cases) {
        std::vector<BsonDocument> documents;
        for (const auto& json : c.documents) documents.push_back(from_json(json));
        // The converter comes before the bound in the argument list, so it has to be spelled out
        // in order to set the bound.
        const auto result = mongo::documents_to_rows(documents, "mongo find: ", mongo::bson_to_json, c.max_cells);
        if (c.error.empty()) {
            ASSERT_TRUE(result) << c.name << ": " << result.error().text;
            EXPECT_EQ(result->rows.size(), c.documents.size()) << c.name;
        } else {
            ASSERT_FALSE(result) << c.name;
            // display() puts the error's kind before its text, while the mongo find: part is the
            // prefix handed in above.
            EXPECT_EQ(result.error().display(), "driver error: " + c.error) << c.name;
        }
    }
}

// The query cells, the aggregate grid and the table pages each turn BSON into
// JSON by recursion: nesting past the bound becomes a text, not a stack overflow.
TEST(BsonCells, NestingPastTheBoundBecomesATextInEveryReader) {
    using Convert = Json (*)(const bson_iter_t&);
    // Turns a converter that takes an iterator into one that takes raw document bytes, so that it
    // fits the same signature as the page reader.
    auto under_a = [](Convert convert) {
        return [convert](std::string_view bytes) {
            bson_t doc;
            bson_iter_t it;
            // This borrows the bytes without copying them, and the search for a looks at top-level
            // keys only. However deep the value is, no recursion happens before the converter
            // runs.
            const bool found = bson_init_static(&doc, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                bytes.size()) &&
                               bson_iter_init_find(&it, &doc, "a");
            EXPECT_TRUE(found);
            return found ? convert(it) : Json();
        };
    };
    struct Reader {
        std::string name;
        std::function<Json(std::string_view)> cell;  // the cell under the key "a" of the document
    };
    // The first two are handed the value under a, while the page reader converts the whole
    // document and then picks a out. One expected level count serves all three, so the enclosing
    // document must not use up a level.
    const std::vector<Reader> readers = {
        {"query cell", under_a(&mongo::bson_to_json)},
        {"aggregate grid", under_a(&edit::bson_to_json_value)},
        {"table page", [](std::string_view bytes) { return driver::bson_document_to_json(bytes)["a"]; }},
    };
    const Json too_deep = std::string(too_deep_value_text);
    struct Case {
        std::string name;
        std::string bson;
        std::size_t levels;
        Json bottom;
    };
    // At the bound, the innermost container is still there and empty; one level further, the text
    // takes its place. The 200,000-deep cases expect the same level count as the one just past the
    // bound, so the result's depth is set by the bound and not by the input.
    const std::vector<Case> cases = {
        {"documents at the bound", test::nested_bson(max_value_depth), max_value_depth, Json::object()},
        {"arrays at the bound", test::nested_bson(max_value_depth, true), max_value_depth, Json::array()},
        {"documents one past", test::nested_bson(max_value_depth + 1), max_value_depth, too_deep},
        {"documents 200,000 deep", test::nested_bson(200'000), max_value_depth, too_deep},
        {"arrays 200,000 deep", test::nested_bson(200'000, true), max_value_depth, too_deep},
    };
    for (const auto& c : cases) {
        for (const auto& reader : readers) {
            const auto [levels, bottom] = test::descent_of(reader.cell(c.bson));
            EXPECT_EQ(levels, c.levels) << reader.name << ", " << c.name;
            EXPECT_EQ(bottom, c.bottom) << reader.name << ", " << c.name;
        }
    }
}

// Objects are built in one pass: a key given twice keeps its first place and
// takes its last value, in small objects and in large ones alike.
TEST(BsonCells, ObjectsKeepTheirKeyOrderAndTheLastOfARepeatedKeyInEveryReader) {
    using Convert = Json (*)(const bson_iter_t&);
    auto under_v = [](Convert convert) {
        return [convert](const BsonDocument& doc) {
            bson_iter_t it;
            EXPECT_TRUE(bson_iter_init_find(&it, doc.get(), "v"));
            return convert(it);
        };
    };
    auto page_cell = [](const BsonDocument& doc) {
        // The view covers the document's own buffer, with len as its full size in bytes, and is
        // valid only while doc lives.
        const std::string_view bytes(reinterpret_cast<const char*>(bson_get_data(doc.get())), doc.get()->len);
        return driver::bson_document_to_json(bytes)["v"];
    };
    struct Reader {
        std::string name;
        std::function<Json(const BsonDocument&)> cell;  // the cell under the key "v" of the document
    };
    const std::vector<Reader> readers = {
        {"query cell", under_v(&mongo::bson_to_json)},
        {"aggregate grid", under_v(&edit::bson_to_json_value)},
        {"table page", page_cell},
    };
    // Looking up each key in an ordered_json object scans it from the start. At 20,000 keys that
    // adds up to some 200 million comparisons, so the largest size also exercises the one-pass
    // building.
    for (const int keys : {3, 40, 20'000}) {
        // {"v": {"k0": 0, "k1": 1, ..., then "k1" again holding -1}}
        BsonDocument inner = numbered_keys("k", keys);
        // libbson appends without looking for an existing key, so the document really holds k1
        // twice.
        BSON_APPEND_INT32(inner.get(), "k1", -1);
        BsonDocument doc;
        BSON_APPEND_DOCUMENT(doc.get(), "v", inner.get());
        for (const auto& reader : readers) {
            const Json got = reader.cell(doc);
            ASSERT_TRUE(got.is_object()) << reader.name << ", " << keys;
            EXPECT_EQ(got.size(), std::size_t(keys)) << reader.name << ", " << keys;
            int i = 0, misplaced = 0;
            for (const auto& [key, value] : got.items()) {
                // For three keys the object must read k0: 0, k1: -1, k2: 2. Columns of a table
                // follow the opposite rule, where a repeated key keeps its first value, so the two
                // must not be merged.
                if (key != "k" + std::to_string(i) || value != (i == 1 ? -1 : i)) ++misplaced;
                ++i;
            }
            EXPECT_EQ(misplaced, 0) << reader.name << ", " << keys;
        }
    }
}

TEST(RedisCells, EachReplyKindBecomesItsCell) {
    using driver::RedisValue;
    // The length is given because the third byte is zero; built from the literal alone, the string
    // would end after two bytes.
    const std::string not_utf8("\xff\xfe\x00\x01\x02\x03\x04\x05\x06\x07", 10);
    struct Case {
        std::string name;
        RedisValue value;
        Json cell;
    };
    std::vector<Case> cases = {
        {"nil", {RedisValue::Nil{}}, nullptr},
        {"true", {true}, true},
        {"integer", {std::int64_t{-42}}, -42},
        {"double", {2.5}, 2.5},
        {"nan", {std::nan("")}, nullptr},
        {"status", {RedisValue::Status{"OK"}}, "OK"},
        {"utf-8 bytes", {RedisValue::Bytes{"caf\u00e9"}}, "caf\u00e9"},
        {"binary bytes", {RedisValue::Bytes{not_utf8}}, "[binary 10 bytes]"},
        {"empty bytes", {RedisValue::Bytes{""}}, ""},
        {"queued", {RedisValue::Queued{}}, "QUEUED"},
        {"array",
         {RedisValue::Array{{std::int64_t{1}}, {RedisValue::Nil{}}, {RedisValue::Array{{RedisValue::Bytes{"x"}}}}}},
         Json::parse(R"([1, null, ["x"]])")},
    };
    // The map is a list of pairs, so it can hold b twice and keeps the reply's order. The cell has
    // b once, in its first place with its last value, 2.
    RedisValue::Map map;
    map.emplace_back(RedisValue{RedisValue::Bytes{"b"}}, RedisValue{std::int64_t{1}});
    // JSON keys must be strings, so a key that is not UTF-8 gets the same size text as a binary
    // value.
    map.emplace_back(RedisValue{RedisValue::Bytes{not_utf8}}, RedisValue{RedisValue::Bytes{"v"}});
    map.emplace_back(RedisValue{RedisValue::Bytes{"a"}}, RedisValue{RedisValue::Array{}});
    map.emplace_back(RedisValue{RedisValue::Bytes{"b"}}, RedisValue{std::int64_t{2}});
    cases.push_back({"map", {std::move(map)}, Json::parse(R"({"b": 2, "[binary 10 bytes]": "v", "a": []})")});

    for (const auto& c : cases) {
        const Json got = redis::value_to_json(c.value);
        // Comparing dumps makes key order and number kind count as well as the values.
        EXPECT_EQ(got.dump(), c.cell.dump()) << c.name;
    }
}

}  // namespace
}  // namespace kestrova::db::query
