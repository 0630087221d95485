// Reading records from a parsed document: the same rules as the text reader,
// without positions, with the few texts that differ.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "record/api.hpp"
#include "record/document.hpp"
#include "test_records.hpp"

using namespace kestrova::record;
using namespace kestrova::record::testing;

namespace {

// Parsing comes first and knows nothing of T, so syntax errors appear under "not JSON". The record
// reader then works on values alone, which is why its refusals have no position.
template <class T>
std::string value_refusal(std::string_view text) {
    auto doc = parse_document(text);
    if (!doc) return "not JSON: " + doc.error().describe();
    // The document is handed over with a move and not used afterwards.
    auto r = from_value<T>(std::move(*doc));
    return r ? "accepted" : r.error().describe();
}

}  // namespace

TEST(ValueReader, RefusalsCarryPathsButNoPosition) {
    // The second label is accepted, unlike in text, because the document already holds just the
    // last one. Eight elements are refused with their full length, not as trailing characters.
    // Four still report length 5, since the default of remoteHost fills index 4.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"id":"a","label":"b","label":"c","direction":"l","localPort":1,"remotePort":2})", "accepted"},
        {R"(["a","b","l",1,"h",2,false,null])", "invalid length 8, expected fewer elements in array"},
        {R"(["a","b","l",1])", "invalid length 5, expected struct SshTunnelRule with 7 elements"},
        {R"({"id":"a"})", "missing field `label`"},
        {R"({"id":"a","label":"b","direction":"l","localPort":65536,"remotePort":2})",
         "localPort: invalid value: integer `65536`, expected u16"},
        {R"(null)", "invalid type: null, expected struct SshTunnelRule"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(value_refusal<Rule>(text), expected) << text;
}

TEST(ValueReader, EnumerationsReadFromTextsOrOneKeyObjects) {
    // The shapes that the text reader answers with "expected value" get their own texts here: 5 is
    // refused for its type, and an empty or two-key object for its number of keys.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"name":"n","engine":"redis"})", "accepted"},
        {R"({"name":"n","engine":{"postgres":null}})", "accepted"},
        {R"({"name":"n","engine":"Redis"})",
         "engine: unknown variant `Redis`, expected one of `mysql`, `postgres`, `redis`"},
        {R"({"name":"n","engine":5})", "engine: invalid type: integer `5`, expected string or map"},
        {R"({"name":"n","engine":{}})", "engine: invalid value: map, expected map with a single key"},
        {R"({"name":"n","engine":{"redis":null,"mysql":null}})",
         "engine: invalid value: map, expected map with a single key"},
        {R"({"name":"n","engine":{"redis":1}})", "engine: invalid type: integer `1`, expected unit"},
        {R"({"name":"n","engine":{"x":null}})",
         "engine: unknown variant `x`, expected one of `mysql`, `postgres`, `redis`"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(value_refusal<Gadget>(text), expected) << text;
}

TEST(ValueReader, RepeatedKeysKeepTheirFirstPlaceAndLastValue) {
    auto doc = parse_document(R"({"b":1,"a":2,"b":3})");
    ASSERT_TRUE(doc);
    // b stays in front but takes the later value, 3, so the record reader has no duplicate left to
    // find.
    EXPECT_EQ(doc->dump(), R"({"b":3,"a":2})");
    auto r = from_value<Rule>(
        *parse_document(R"({"id":"a","label":"first","direction":"l","localPort":1,"remotePort":2,"label":"last"})"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->label, "last");
}

// The limit covers the whole text, even parts a record would skip, because the parser knows no
// record. The 129th bracket is refused at its own column.
TEST(ValueReader, DocumentsAreLimitedTo128Levels) {
    EXPECT_TRUE(parse_document(std::string(128, '[') + std::string(128, ']')));
    auto deep = parse_document(std::string(129, '[') + std::string(129, ']'));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().describe(), "recursion limit exceeded at line 1 column 129");
    // 0xc3 opens a two-byte sequence that 0x28 cannot continue; column 7 is the opening byte.
    EXPECT_EQ(parse_document("{\"a\":\"\xc3\x28\"}").error().describe(),
              "invalid unicode code point at line 1 column 7");
    EXPECT_EQ(parse_document("[1] [2]").error().describe(), "trailing characters at line 1 column 5");
}

// Integers that fit 64 bits keep their exact value, up to the largest u64 and down to the lowest
// i64. One above the largest u64 becomes a float, and so does -0.
TEST(ValueReader, IntegersAndFloatsKeepTheirKinds) {
    auto doc = parse_document(R"([0, -0, 18446744073709551615, -9223372036854775808, 18446744073709551616, 1.5e3])");
    ASSERT_TRUE(doc);
    EXPECT_TRUE((*doc)[0].is_number_unsigned());
    EXPECT_TRUE((*doc)[1].is_number_float());
    // Comparing with 0.0 would not do, since -0.0 equals it; only the sign bit tells them apart.
    EXPECT_TRUE(std::signbit((*doc)[1].get<double>()));
    EXPECT_EQ((*doc)[2].get<std::uint64_t>(), 18446744073709551615u);
    EXPECT_EQ((*doc)[3].get<std::int64_t>(), INT64_MIN);
    EXPECT_TRUE((*doc)[4].is_number_float());
    EXPECT_EQ((*doc)[5].get<double>(), 1500.0);
}
