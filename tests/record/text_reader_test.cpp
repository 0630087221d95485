// Reading records from JSON text: the exact texts, paths and positions of the
// refusals, and what the accepted forms become.

#include <gtest/gtest.h>

#include "record/api.hpp"
#include "test_records.hpp"

using namespace kestrova::record;
using namespace kestrova::record::testing;

namespace {

// Folds an outcome into one string to compare. The prefix holds the kind of error, so a test also
// fails when malformed text is reported as a wrong value or the other way round. Columns count
// bytes from 1: for localPort 70000 in the table below, 50 bytes precede the number and column 55
// is its last digit.
template <class T>
std::string text_refusal(std::string_view text) {
    auto r = from_text<T>(text);
    if (r) return "accepted";
    return std::string(r.error().is_syntax() ? "syntax: " : "content: ") + r.error().describe();
}

struct Case {
    const char* text;
    const char* expected;
};

}  // namespace

// Keys match by exact case: ID is skipped as unknown, so id is found missing at the closing brace,
// column 71. A repeated key is refused at the colon after it, column 30, before its value is read.
// Ports must be written as integers: 3e3 is a whole number yet counts as floating point, and
// 18446744073709551616, one above the largest u64, falls back to floating point, so both give an
// invalid type and not an invalid value.
TEST(TextReader, RuleRefusals) {
    // The four-element array reports length 5: remoteHost at index 4 has a default and is filled
    // in, and reading stops at index 5, the required remotePort. An eighth element is a syntax
    // error instead. Within the skipped key other, a trailing comma gives the general "expected
    // value", and the path stops at other without naming the deeper levels.
    const Case cases[] = {
        {R"({"id":"a","label":"b","direction":"local","localPort":1,"remotePort":2})", "accepted"},
        {R"({"ID":"a","label":"b","direction":"local","localPort":1,"remotePort":2})",
         "content: missing field `id` at line 1 column 71"},
        {R"({"id":"a","label":"b","label":"c"})", "content: duplicate field `label` at line 1 column 30"},
        {R"({"id":"a","label":"b","direction":"l","localPort":70000,"remotePort":2})",
         "content: localPort: invalid value: integer `70000`, expected u16 at line 1 column 55"},
        {R"({"id":"a","label":"b","direction":"l","localPort":-1,"remotePort":2})",
         "content: localPort: invalid value: integer `-1`, expected u16 at line 1 column 52"},
        {R"({"id":"a","label":"b","direction":"l","localPort":1.0,"remotePort":2})",
         "content: localPort: invalid type: floating point `1.0`, expected u16 at line 1 column 53"},
        {R"({"id":"a","label":"b","direction":"l","localPort":3e3,"remotePort":2})",
         "content: localPort: invalid type: floating point `3000.0`, expected u16 at line 1 column 53"},
        {R"({"id":"a","label":"b","direction":"l","localPort":18446744073709551616,"remotePort":2})",
         "content: localPort: invalid type: floating point `1.8446744073709552e19`, expected u16 at line 1 column 70"},
        {R"({"id":"a","label":"b","direction":"l","localPort":"80","remotePort":2})",
         "content: localPort: invalid type: string \"80\", expected u16 at line 1 column 54"},
        {R"({"id":"a","label":"b","direction":null})",
         "content: direction: invalid type: null, expected a string at line 1 column 38"},
        {R"({"id":"a","label":"b","direction":"l","localPort":1,"remotePort":2,"autoStart":null})",
         "content: autoStart: invalid type: null, expected a boolean at line 1 column 83"},
        {R"(["a","b","l",1,"h",2,false])", "accepted"},
        {R"(["a","b","l",1])",
         "content: invalid length 5, expected struct SshTunnelRule with 7 elements at line 1 column 15"},
        {R"([])", "content: invalid length 0, expected struct SshTunnelRule with 7 elements at line 1 column 2"},
        {R"(["a","b","l",1,"h",2,false,1])", "syntax: trailing characters at line 1 column 28"},
        {R"(["a","b","l",1,"h",2,false,])", "syntax: trailing comma at line 1 column 28"},
        {R"("rule")", "content: invalid type: string \"rule\", expected struct SshTunnelRule at line 1 column 6"},
        {R"(5)", "content: invalid type: integer `5`, expected struct SshTunnelRule at line 1 column 1"},
        {"", "syntax: EOF while parsing a value at line 1 column 0"},
        {"  \n ", "syntax: EOF while parsing a value at line 2 column 1"},
        {R"({"id":"a")", "syntax: EOF while parsing an object at line 1 column 9"},
        {R"({"id" "a"})", "syntax: expected `:` at line 1 column 7"},
        {R"({"id":"a" "label":"b"})", "syntax: expected `,` or `}` at line 1 column 11"},
        {R"({"id":"a",})", "syntax: trailing comma at line 1 column 11"},
        {R"({id:"a"})", "syntax: key must be a string at line 1 column 2"},
        {R"({"id":nul})", "syntax: id: expected ident at line 1 column 10"},
        {R"({"id":"a\q"})", "syntax: id: invalid escape at line 1 column 10"},
        {"{\"id\":\"a\x01\"}",
         "syntax: id: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
        {"{\"id\":\"\xff\"}", "syntax: id: invalid unicode code point at line 1 column 8"},
        {R"({"id":"\ud800"})", "syntax: id: unexpected end of hex escape at line 1 column 14"},
        {R"({"id":"\udc00"})", "syntax: id: lone leading surrogate in hex escape at line 1 column 13"},
        {R"(["a","b","l",1,"h",2,false] x)", "syntax: trailing characters at line 1 column 29"},
        {R"({"other":[1,{"x":[true,]}]})", "syntax: other: expected value at line 1 column 24"},
        {R"({"other":01})", "syntax: other: invalid number at line 1 column 11"},
    };
    // The input joins the failure message, since rows with the same refusal would otherwise look
    // alike.
    for (const auto& c : cases) EXPECT_EQ(text_refusal<Rule>(c.text), c.expected) << c.text;
}

TEST(TextReader, KeysAreMatchedAfterUnescapingAndUnknownKeysAreSkipped) {
    auto r = from_text<Rule>(R"({"\u0069d":"x","label":"l","pinned":{"deep":[[[{"a":null}]]]},"direction":"remote",)"
                             R"("localPort":22,"remotePort":2222,"label ":3})");
    ASSERT_TRUE(r) << r.error().describe();
    EXPECT_EQ(r->id, "x");
    // Neither this key nor autoStart is in the text, so both keep the defaults set in Rule.
    EXPECT_EQ(r->remoteHost, "localhost");
    EXPECT_EQ(r->direction, "remote");
    EXPECT_FALSE(r->autoStart);
}

// A path runs from the outside in, with array positions counted from 0. [1][5] is the second rule,
// itself in array form, at index 5, which is remotePort; 99999 is above the u16 maximum of 65535.
TEST(TextReader, PathsNameTheFailingValue) {
    EXPECT_EQ(text_refusal<std::vector<Rule>>(R"([{"id":"a","label":"b","direction":"l","localPort":1,"remotePort":2},)"
                                              R"(["a","b","l",1,"h",99999]])"),
              "content: [1][5]: invalid value: integer `99999`, expected u16 at line 1 column 93");
    EXPECT_EQ(text_refusal<std::vector<Rule>>(R"([null])"),
              "content: [0]: invalid type: null, expected struct SshTunnelRule at line 1 column 5");
    // A missing key has no place of its own, so the path ends at the record that lacks it, and
    // column 29 is that record's closing brace.
    EXPECT_EQ(text_refusal<Gadget>(R"({"name":"n","rule":{"id":"a"}})"),
              "content: rule: missing field `label` at line 1 column 29");
    EXPECT_EQ(text_refusal<Gadget>(R"({"name":"n","tags":["a",1]})"),
              "content: tags[1]: invalid type: integer `1`, expected a string at line 1 column 25");
    // Keys of a map enter the path just as field names do.
    EXPECT_EQ(text_refusal<Gadget>(R"({"name":"n","env":{"A":"1","B":2}})"),
              "content: env.B: invalid type: integer `2`, expected a string at line 1 column 32");
}

// The accepted order and stamp are the lowest i32 and i64, and the three integers refused for
// width are each one past the top of their type. -0 is read as floating point, which keeps its
// sign, so a u32 refuses even this zero. An integer is accepted for ratio, but a quoted number is
// not.
TEST(TextReader, WidthsAndKindsOfValues) {
    // 1e999 is refused for ratio but accepted under the unknown x: a skipped number is checked for
    // its form, not its range. engine takes a name or a one-key object holding null; an empty
    // object, a second key or a bare 5 is a syntax error. The array with only a name fails at
    // length 1 because note has no default, while adding a null for it is enough, as the other
    // twelve fields fall back to theirs.
    const Case cases[] = {
        {R"({"name":"n","order":-2147483648,"stamp":-9223372036854775808})", "accepted"},
        {R"({"name":"n","order":2147483648})",
         "content: order: invalid value: integer `2147483648`, expected i32 at line 1 column 30"},
        {R"({"name":"n","stamp":9223372036854775808})",
         "content: stamp: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 39"},
        {R"({"name":"n","size":4294967296})",
         "content: size: invalid value: integer `4294967296`, expected u32 at line 1 column 29"},
        {R"({"name":"n","size":-0})",
         "content: size: invalid type: floating point `-0.0`, expected u32 at line 1 column 21"},
        {R"({"name":"n","size":null})", "content: size: invalid type: null, expected u32 at line 1 column 23"},
        {R"({"name":"n","ratio":"1"})", "content: ratio: invalid type: string \"1\", expected f64 at line 1 column 23"},
        {R"({"name":"n","ratio":2})", "accepted"},
        {R"({"name":"n","ratio":1e999})", "syntax: ratio: number out of range at line 1 column 25"},
        {R"({"name":"n","ratio":1e-999,"x":1e999})", "accepted"},
        {R"({"name":"n","tags":"a"})",
         "content: tags: invalid type: string \"a\", expected a sequence at line 1 column 22"},
        {R"({"name":"n","tags":null})", "content: tags: invalid type: null, expected a sequence at line 1 column 23"},
        {R"({"name":"n","env":[]})", "content: env: invalid type: sequence, expected a map at line 1 column 18"},
        {R"({"name":"n","env":{"A":"1","A":"2"}})", "accepted"},
        {R"({"name":"n","engine":"Postgres"})",
         "content: engine: unknown variant `Postgres`, expected one of `mysql`, `postgres`, `redis` at line 1 column 31"},
        {R"({"name":"n","engine":{"redis":null}})", "accepted"},
        {R"({"name":"n","engine":{"redis":1}})",
         "content: engine: invalid type: integer `1`, expected unit at line 1 column 31"},
        {R"({"name":"n","engine":{}})", "syntax: engine: expected value at line 1 column 23"},
        {R"({"name":"n","engine":{"redis":null,"x":null}})", "syntax: engine: expected value at line 1 column 34"},
        {R"({"name":"n","engine":5})", "syntax: engine: expected value at line 1 column 22"},
        {R"({"name":"n","engine":null})", "accepted"},
        {R"({"name":"n","rule":"x"})",
         "content: rule: invalid type: string \"x\", expected struct SshTunnelRule at line 1 column 22"},
        {R"(["n"])", "content: invalid length 1, expected struct Gadget with 14 elements at line 1 column 5"},
        {R"(["n",null])", "accepted"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_refusal<Gadget>(c.text), c.expected) << c.text;
}

TEST(TextReader, ValuesReadBack) {
    auto g = from_text<Gadget>(R"({"name":"n","ratio":2,"env":{"A":"1","B":"x","A":"2"},"engine":{"redis":null},)"
                               R"("layout":{"b":1,"a":[1.5,-0]},"note":null})");
    ASSERT_TRUE(g) << g.error().describe();
    EXPECT_EQ(g->ratio, 2.0);
    // A repeated map key is not refused as a repeated field is: the later A replaces the value but
    // keeps the first place, so three pairs leave two entries.
    ASSERT_EQ(g->env.size(), 2u);
    EXPECT_EQ(g->env.begin()->first, "A");
    EXPECT_EQ(g->env.begin()->second, "2");
    EXPECT_EQ(g->engine, Engine::redis);
    // For an optional field null means absent, whereas a null for size or tags is refused.
    EXPECT_FALSE(g->note.has_value());
    EXPECT_FALSE(g->layout.is_null());
}

// A missing key gives absent, null gives null, and an empty list is a value like any other; a
// reader that merged two of these would fail here.
TEST(TextReader, ThreeStatesStayApart) {
    auto u = from_text<Update>(R"({"name":null,"rules":[],"x":[1,2]})");
    ASSERT_TRUE(u) << u.error().describe();
    EXPECT_TRUE(u->name.is_null());
    EXPECT_TRUE(u->rules.has_value());
    EXPECT_TRUE(u->rules.value().empty());
    EXPECT_TRUE(u->delay.is_absent());

    // In the array form, elements past the end count as missing keys. No field of Update is
    // required, so delay at index 2 is absent instead of causing a length refusal.
    auto arr = from_text<Update>(R"(["x",null])");
    ASSERT_TRUE(arr);
    EXPECT_EQ(arr->name.value(), "x");
    EXPECT_TRUE(arr->rules.is_null());
    EXPECT_TRUE(arr->delay.is_absent());

    // A null counts as having seen the key, so the second rules is a duplicate.
    EXPECT_EQ(text_refusal<Update>(R"({"rules":null,"rules":[]})"),
              "content: duplicate field `rules` at line 1 column 22");
    EXPECT_EQ(text_refusal<Update>(R"({"delay":-1})"),
              "content: delay: invalid value: integer `-1`, expected u64 at line 1 column 11");
    EXPECT_EQ(text_refusal<Update>(R"(["a",[],1,"redis",5])"), "syntax: trailing characters at line 1 column 19");
    // The three-state wrapper adds no step to the path: the rule is rules[0], just as in a plain
    // list.
    EXPECT_EQ(text_refusal<Update>(R"({"rules":[{"id":"a"}]})"),
              "content: rules[0]: missing field `label` at line 1 column 20");
    EXPECT_EQ(text_refusal<Update>(R"(true)"),
              "content: invalid type: boolean `true`, expected struct Update at line 1 column 4");
}

// The length text says element for one field and elements for more. An empty object is refused for
// the missing key and not for a length.
TEST(TextReader, OneKeyRecordsUseTheSingularLengthText) {
    EXPECT_EQ(text_refusal<Single>("[]"),
              "content: invalid length 0, expected struct KeyBody with 1 element at line 1 column 2");
    EXPECT_EQ(text_refusal<Single>("{}"), "content: missing field `key` at line 1 column 2");
}

// -4 fits the signed count of CountedRaw, and from_raw turns it into 0. A refusal made by from_raw
// is given a position too: column 11 is the closing brace, which has been read before the
// conversion starts.
TEST(TextReader, IntermediateFormsConvertAfterReading) {
    auto c = from_text<Counted>(R"({"text":"t","count":-4})");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->count, 0u);
    EXPECT_EQ(text_refusal<Counted>(R"({"text":""})"), "content: record has no text at line 1 column 11");
    // This fails before from_raw is reached, so the text carries the raw form's name, Raw.
    EXPECT_EQ(text_refusal<Counted>(R"(7)"),
              "content: invalid type: integer `7`, expected struct Raw at line 1 column 1");
}

// Skipped and kept values differ: 5000 levels under an unknown key pass, while the JSON kept in
// layout shares a limit of 128 levels with the record around it.
TEST(TextReader, DeclaredNestingIsLimitedUnknownNestingIsNot) {
    std::string deep_unknown = R"({"name":"n","skip":)" + std::string(5000, '[') + std::string(5000, ']') + "}";
    EXPECT_EQ(text_refusal<Gadget>(deep_unknown), "accepted");

    // 127 arrays inside the record's own object: 128 levels in all.
    std::string layout_ok = R"({"name":"n","layout":)" + std::string(127, '[') + std::string(127, ']') + "}";
    EXPECT_EQ(text_refusal<Gadget>(layout_ok), "accepted");
    // One more array makes 129 levels. The bracket that goes too deep is refused at once: 21 bytes
    // up to the colon plus 128 brackets give column 149.
    std::string layout_deep = R"({"name":"n","layout":)" + std::string(128, '[') + std::string(128, ']') + "}";
    EXPECT_EQ(text_refusal<Gadget>(layout_deep), "syntax: layout: recursion limit exceeded at line 1 column 149");
}

// In each row the column equals the length of the text in bytes. The wording names what was still
// open: after a comma a value is awaited, after a finished element the list itself is. An
// unfinished number or word counts as a value. The path names the key whose value was being read,
// so a lone brace or an array cut between elements has none.
TEST(TextReader, TruncatedText) {
    const Case cases[] = {
        {R"({"id":"ab)", "syntax: id: EOF while parsing a string at line 1 column 9"},
        {R"({"id":"a\)", "syntax: id: EOF while parsing a string at line 1 column 9"},
        {R"({"id":"\u00)", "syntax: id: EOF while parsing a string at line 1 column 11"},
        {R"({"id":)", "syntax: id: EOF while parsing a value at line 1 column 6"},
        {R"({"x":[1,)", "syntax: x: EOF while parsing a value at line 1 column 8"},
        {R"({"x":[1,2)", "syntax: x: EOF while parsing a list at line 1 column 9"},
        {R"({"x":{"a":1)", "syntax: x: EOF while parsing an object at line 1 column 11"},
        {R"({"x":-)", "syntax: x: EOF while parsing a value at line 1 column 6"},
        {R"({"x":1.)", "syntax: x: EOF while parsing a value at line 1 column 7"},
        {R"({"x":1e)", "syntax: x: EOF while parsing a value at line 1 column 7"},
        {R"({"x":tr)", "syntax: x: EOF while parsing a value at line 1 column 7"},
        {R"({"localPort":)", "syntax: localPort: EOF while parsing a value at line 1 column 13"},
        {R"(["a","b")", "syntax: EOF while parsing a list at line 1 column 8"},
        {"{", "syntax: EOF while parsing an object at line 1 column 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_refusal<Rule>(c.text), c.expected) << c.text;
}

// Long strings are scanned several bytes at a time: a byte that ends a plain
// run must be seen at every offset within such a group.
TEST(TextReader, LongStringsDecodeEveryStopAtEveryOffset) {
    // A piece of string content as it stands in the JSON text, and the bytes it must become.
    struct Stop {
        std::string encoded;
        std::string decoded;
    };
    // é comes both as an escape and as raw UTF-8, and both must give the same two bytes. The
    // tilde, the blank and 0x7f are ordinary bytes that must pass unchanged; the blank, 0x20, lies
    // just above the last control character, 0x1f.
    const Stop stops[] = {{R"(\")", "\""},          {R"(\\)", "\\"}, {R"(\n)", "\n"}, {R"(\u00e9)", "\xc3\xa9"},
                          {"\xc3\xa9", "\xc3\xa9"}, {"~", "~"},      {" ", " "},      {"\x7f", "\x7f"}};
    // Inserts id without escaping it, so callers can pass escapes or forbidden bytes. Its content
    // starts at column 8, after the seven bytes that open the object.
    auto rule_with_id = [](const std::string& id) {
        return R"({"id":")" + id + R"(","label":"b","direction":"l","localPort":1,"remotePort":2})";
    };
    for (const auto& stop : stops) {
        // before and after always add up to 21 bytes, so only the place of the stop moves. Running
        // from 0 to 19 covers each offset within an 8-byte or a 16-byte group.
        for (std::size_t at = 0; at < 20; ++at) {
            std::string before(at, 'a');
            std::string after(21 - at, 'z');
            auto got = from_text<Rule>(rule_with_id(before + stop.encoded + after));
            ASSERT_TRUE(got) << stop.encoded << " at " << at;
            EXPECT_EQ(got->id, before + stop.decoded + after) << stop.encoded << " at " << at;
        }
    }
    for (std::size_t at = 0; at < 20; ++at) {
        // Seven opening bytes and at plain ones come first, so the control character is at column
        // at + 8, for example 11 when at is 3. Knowing only which group holds it would not be
        // enough.
        auto id = std::string(at, 'a') + "\x1f" + std::string(21 - at, 'z');
        EXPECT_EQ(text_refusal<Rule>(rule_with_id(id)),
                  "syntax: id: control character (\\u0000-\\u001F) found while parsing a string at line 1 column " +
                      std::to_string(at + 8))
            << at;
        // There is no closing quote, so the text is 7 + at + 30 bytes long. Lengths from 37 to 56
        // make the input end at different places within a group, where the scan must still report
        // the exact end.
        EXPECT_EQ(text_refusal<Rule>(R"({"id":")" + std::string(at + 30, 'a')),
                  "syntax: id: EOF while parsing a string at line 1 column " + std::to_string(at + 37))
            << at;
    }
}
