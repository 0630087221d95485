// Writing records: the pretty file form byte for byte, the compact answer
// without secrets, and the number and text forms.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "record/api.hpp"
#include "record/document.hpp"
#include "record/json_text.hpp"
#include "record/number_format.hpp"
#include "test_records.hpp"

using namespace kestrova::record;
using namespace kestrova::record::testing;

// note and engine are unset but have no omit marker, so they are written as null, while comment,
// rule, layout and payload disappear. The secret token stays in the file form, an empty map takes
// one line, and no line break follows the last brace.
TEST(Writer, FileFormFollowsTheWriteRulesAndLayout) {
    Gadget g;
    g.name = "n";
    g.tags = {"x"};
    g.token = "secret";
    EXPECT_EQ(to_file_text(g),
              "{\n"
              "  \"name\": \"n\",\n"
              "  \"note\": null,\n"
              "  \"order\": 0,\n"
              "  \"stamp\": 0,\n"
              "  \"size\": 14,\n"
              "  \"ratio\": 1.0,\n"
              "  \"tags\": [\n"
              "    \"x\"\n"
              "  ],\n"
              "  \"env\": {},\n"
              "  \"engine\": null,\n"
              "  \"token\": \"secret\"\n"
              "}");
}

TEST(Writer, AnswerFormIsCompactAndLeavesSecretsOut) {
    Gadget g;
    g.name = "n";
    g.comment = "c";
    g.order = -5;
    g.engine = Engine::postgres;
    g.payload = "p";
    g.token = "secret";
    // B goes in before A and must come out first: the map keeps insertion order and does not sort.
    g.env.insert_or_assign("B", "2");
    g.env.insert_or_assign("A", "1");
    g.layout = RawJson(nlohmann::ordered_json::parse(R"({"b":1,"a":[2.5,true,null]})"));
    const std::string expected =
        R"({"name":"n","note":null,"comment":"c","order":-5,"stamp":0,"size":14,"ratio":1.0,"tags":[],)"
        R"("env":{"B":"2","A":"1"},"engine":"postgres","layout":{"b":1,"a":[2.5,true,null]},"payload":"p"})";
    EXPECT_EQ(to_json_text(g), expected);
    // to_value has to give the same content, also without the token. Dumping the parsed
    // expectation puts both sides through one formatter.
    EXPECT_EQ(to_value(g).dump(), nlohmann::ordered_json::parse(expected).dump());
}

// The values sit at edges: text that needs escapes, the lowest i64 and the highest u16.
TEST(Writer, WrittenRecordsReadBackEqual) {
    Gadget g;
    g.name = "tab\tquote\"back\\slash é \x1b";
    // An empty note must return as a present empty string, not as absent.
    g.note = "";
    g.ratio = 0.1;
    g.stamp = INT64_MIN;
    g.rule = Rule{"i", "l", "remote", 1, "h", 65535, true};
    auto back = from_text<Gadget>(to_file_text(g));
    ASSERT_TRUE(back) << back.error().describe();
    EXPECT_EQ(*back, g);
}

// Plain digits are used from 0.00001 up to below 1e16, and an exponent outside that range, without
// zero padding: 1e-6. Whole numbers keep a .0 so they read back as floats. JSON has no NaN or
// infinity, so both become null.
TEST(Writer, FloatForms) {
    const std::pair<double, const char*> cases[] = {
        {1, "1.0"},
        {100, "100.0"},
        {12.5, "12.5"},
        {0.001, "0.001"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {2.5e20, "2.5e+20"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {-1.25, "-1.25"},
        {0.1, "0.1"},
        {123456.789, "123456.789"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
    };
    for (auto [v, text] : cases) {
        std::string out;
        append_file_float(out, v);
        EXPECT_EQ(out, text) << v;
    }
}

// The answer form switches earlier at both ends, at 0.00001 and 1e15, and pads exponents to two
// digits: 1e-05.
TEST(Writer, AnswerFloatsReadAsTheDocumentWriterWritesThem) {
    const std::pair<double, const char*> cases[] = {
        {1, "1.0"},
        {0.1, "0.1"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {2.5e-7, "2.5e-07"},
        {1e15, "1e+15"},
        {-0.0, "-0.0"},
        {123456.789, "123456.789"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
    };
    for (auto [v, text] : cases) {
        std::string out;
        append_answer_float(out, v);
        EXPECT_EQ(out, text) << v;
        // Also compares whole records, so the direct writer and the dumped document cannot drift
        // apart on a number.
        Gadget g;
        g.ratio = v;
        EXPECT_EQ(to_json_text(g), to_value(g).dump()) << v;
    }
}

TEST(Writer, TextEscapes) {
    std::string out;
    append_json_string(out, std::string("a\"b\\c\b\f\n\r\t\x01\x1f/\x7f\xc3\xa9", 16));
    EXPECT_EQ(out, "\"a\\\"b\\\\c\\b\\f\\n\\r\\t\\u0001\\u001f/\x7f\xc3\xa9\"");
    out.clear();
    // One U+FFFD per maximal subpart: two lone bytes, then one cut-off sequence.
    append_json_string(out, "bad \xff\xfe end \xe2\x82");
    // Broken UTF-8 is replaced on writing, whereas the text reader refuses it.
    EXPECT_EQ(out, "\"bad \xef\xbf\xbd\xef\xbf\xbd end \xef\xbf\xbd\"");
}
