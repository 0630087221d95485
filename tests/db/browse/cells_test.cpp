/*
 * Checks how database cells are written as JSON text for a result page, with one writer each for
 * Postgres, MySQL and SQLite. Small helpers run a writer on an empty string and return what it
 * appended. Most expectations are JSON values dumped with the same settings, so the comparison
 * covers the exact text, not only the value. The last test needs no expected values: it requires
 * that parsing and dumping a cell's text again gives the same text.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "db/browse/cells.hpp"
#include "db/value_depth.hpp"
#include "support/nested_values.hpp"

namespace kestrova::db::browse {
namespace {

using driver::Blob;
using driver::Cell;
using driver::Column;
using nlohmann::ordered_json;

// No indentation, non-ASCII characters kept as they are, and invalid UTF-8 replaced, where the
// default would throw.
std::string dumped(const ordered_json& value) {
    return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// A cell's text as a page writes it.
std::string pg_text(std::uint32_t oid, std::optional<std::string_view> text) {
    std::string out;
    append_pg_cell(out, oid, text);
    return out;
}

std::string mysql_text(const Column& column, const Cell& cell) {
    std::string out;
    append_mysql_cell(out, column, cell);
    return out;
}

std::string sqlite_text(const Cell& cell) {
    std::string out;
    append_sqlite_cell(out, cell);
    return out;
}

// Postgres hands every value over in its text form, with its type oid.
TEST(Cells, PostgresTextFormsBecomeTheirJsonValues) {
    struct Case {
        std::uint32_t oid;
        std::string text;
        ordered_json expected;
    };
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it must stay an integer. Times
    // with an offset are moved to UTC: 01:00:00+05:00:30 on 1 March 2024 becomes 19:59:30 on 29
    // February, a leap day. Years BC shift by one, as 1 BC is year 0000 and 44 BC is -0043. A
    // fraction of .5 is padded to .500, while six digits stay. NaN, infinite numbers and invalid
    // UTF-8 become null, but the timestamp "infinity" stays text.
    const std::vector<Case> cases = {
        {20, "9007199254740993", std::int64_t{9007199254740993}},
        {23, "-7", -7},
        {21, "5", 5},
        {701, "2.5", 2.5},
        {701, "NaN", nullptr},
        {701, "-Infinity", nullptr},
        {700, "0.1", 0.1},
        {16, "t", true},
        {16, "f", false},
        {25, "héllo", "héllo"},
        {1042, "ab ", "ab "},
        {2950, "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
        {1184, "2024-05-01 12:30:00.5+00", "2024-05-01T12:30:00.500+00:00"},
        {1184, "2024-05-01 14:30:00+02", "2024-05-01T12:30:00+00:00"},
        {1184, "2024-01-01 00:10:00.000001-05:30", "2024-01-01T05:40:00.000001+00:00"},
        {1184, "2024-03-01 01:00:00+05:00:30", "2024-02-29T19:59:30+00:00"},
        {1184, "infinity", "infinity"},
        {1114, "2024-05-01 12:30:00", "2024-05-01T12:30:00"},
        {1114, "2024-05-01 12:30:00.123456", "2024-05-01T12:30:00.123456"},
        {1114, "0044-03-15 10:00:00 BC", "-0043-03-15T10:00:00"},
        {1082, "2024-02-29", "2024-02-29"},
        {1082, "0001-01-01 BC", "0000-01-01"},
        {1082, "12000-01-01", "+12000-01-01"},
        {1083, "08:15:00.000123", "08:15:00.000123"},
        {1083, "08:15:00.5", "08:15:00.500"},
        {1083, "24:00:00", "24:00:00"},
        {114, R"({"b":1,"a":[1,2]})", ordered_json::parse(R"({"b":1,"a":[1,2]})")},
        {3802, R"({"z": null, "a": 1.5})", ordered_json::parse(R"({"z":null,"a":1.5})")},
        {17, "\\x010203", "[BLOB 3 bytes]"},
        {17, "\\x", "[BLOB 0 bytes]"},
        // No rule of their own: the server's text form.
        {1700, "1.50", "1.50"},
        {1186, "1 day 02:00:00", "1 day 02:00:00"},
        {1007, "{1,2}", "{1,2}"},
        {99999, "happy", "happy"},
        {25, "\xff\xfe", nullptr},
    };
    for (const auto& c : cases) EXPECT_EQ(pg_text(c.oid, c.text), dumped(c.expected)) << c.oid << " " << c.text;
    // A missing value is SQL NULL and gives null whatever the type.
    EXPECT_EQ(pg_text(23, std::nullopt), "null");
    // Member order of JSON values is the server's.
    EXPECT_EQ(pg_text(114, R"({"b":1,"a":2})"), R"({"b":1,"a":2})");
}

TEST(Cells, MySqlValuesFollowTheirFieldTypeAndCharacterSet) {
    constexpr std::uint32_t utf8 = 45, binary = 63;
    // The defaults describe a text column, so a case names the character set or length only where
    // it matters.
    auto column = [](std::uint32_t type, std::uint32_t charset = 45, std::uint64_t length = 0) {
        return Column{"c", type, 0, charset, length};
    };
    struct Case {
        Column column;
        Cell cell;
        ordered_json expected;
    };
    // Type 16 depends on the length: one bit gives true or false, while 16 bits are read as a
    // big-endian number, so 03 E8 is 3 * 256 + 232 = 1000. Type 253 with the binary set is first
    // tried as JSON, hence "42" becomes 42 and "abc" a placeholder. Character set 63 alone does
    // not decide, since types 10, 12 and 13 keep their text. The float 0.1f shows its widened
    // double value. Strings with a zero byte are given a length, because a plain literal would end
    // there.
    const std::vector<Case> cases = {
        {column(3), Cell(std::int64_t{-7}), -7},
        {column(1), Cell(std::int64_t{1}), 1},  // TINYINT(1) stays a number
        {column(3), Cell(std::uint64_t{4000000000}), std::uint64_t{4000000000}},
        {column(8), Cell(std::uint64_t{18446744073709551615u}), std::uint64_t{18446744073709551615u}},
        {column(5), Cell(2.5), 2.5},
        {column(4), Cell(static_cast<double>(0.1f)), 0.10000000149011612},
        {column(16, binary, 1), Cell(std::string("\x01", 1)), true},
        {column(16, binary, 1), Cell(std::string("\x00", 1)), false},
        {column(16, binary, 16), Cell(std::string("\x03\xe8", 2)), 1000},
        {column(253, utf8), Cell(std::string("héllo")), "héllo"},
        {column(254, utf8), Cell(std::string("b")), "b"},
        {column(252, utf8), Cell(std::string("long text")), "long text"},
        {column(253, binary), Cell(std::string("abc")), "[BLOB 3 bytes]"},
        {column(253, binary), Cell(std::string("42")), 42},
        {column(252, binary), Cell(std::string("\x00\xff", 2)), "[BLOB 2 bytes]"},
        {column(245, utf8), Cell(std::string(R"({"b":1,"a":2})")), ordered_json::parse(R"({"b":1,"a":2})")},
        // No rule of their own: the server's text form.
        {column(246, utf8), Cell(std::string("10.25")), "10.25"},
        {column(12, binary), Cell(std::string("2024-05-01 12:30:00")), "2024-05-01 12:30:00"},
        {column(10, binary), Cell(std::string("2024-02-29")), "2024-02-29"},
        {column(13, binary), Cell(std::string("2024")), "2024"},
        {column(255, binary), Cell(std::string("\x00\x01\xff", 3)), "[BLOB 3 bytes]"},
        {column(3), Cell(), nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mysql_text(c.column, c.cell), dumped(c.expected)) << c.column.type << " " << c.expected.dump();
}

// A parsed JSON cell is written by recursion: text nested past the bound stays
// text (a binary string its placeholder), as text that is not JSON does.
TEST(Cells, JsonNestedPastTheBoundIsNotParsed) {
    // Exactly at the bound, where text must still be parsed.
    const std::string at_bound = test::nested_json_arrays(max_value_depth);
    // One opening and one closing bracket per level make 400000 bytes, the size in the placeholder
    // below.
    const std::string deep = test::nested_json_arrays(200'000);
    struct Case {
        std::string name;
        std::function<std::string(const std::string&)> cell;
        std::string deep_cell;
    };
    const std::vector<Case> cases =
        {
            {"postgres json", [](const std::string& text) { return pg_text(114, text); }, dumped(deep)},
            {"postgres jsonb", [](const std::string& text) { return pg_text(3802, text); }, dumped(deep)},
            {"mysql json",
             [](const std::string& text) {
        return mysql_text(Column{"c", 245, 0, 45, 0}, Cell(text));
             },
             dumped(deep)},
            {"mysql binary string",
             [](const std::string& text) {
        // Binary strings are also tried as JSON, so the bound has to hold on this path as well.
        return mysql_text(Column{"c", 252, 0, 63, 0}, Cell(text));
             },
             dumped("[BLOB 400000 bytes]")},
                            };
    for (const auto& c : cases) {
        EXPECT_EQ(c.cell(at_bound), at_bound) << c.name;  // parsed: the same text, unquoted
        // Text past the bound comes out as a quoted JSON string, or as the placeholder for the
        // binary column.
        EXPECT_EQ(c.cell(deep), c.deep_cell) << c.name;
    }
}

TEST(Cells, SqliteValuesFollowTheirStorageClass) {
    // The smallest 64-bit integer is written as a subtraction because its digits without the sign
    // do not fit the type. The lone byte \xc3 is not valid UTF-8: here such text becomes a
    // placeholder with its size, where Postgres text becomes null.
    const std::vector<std::pair<Cell, ordered_json>> cases = {
        {Cell(), nullptr},
        {Cell(std::int64_t{-9223372036854775807 - 1}), std::int64_t{-9223372036854775807 - 1}},
        {Cell(1.5), 1.5},
        {Cell(std::numeric_limits<double>::infinity()), nullptr},
        {Cell(std::string("2024-05-01")), "2024-05-01"},
        {Cell(Blob{std::string("\x01\x02", 2)}), "[BLOB 2 bytes]"},
        {Cell(Blob{}), "[BLOB 0 bytes]"},
        {Cell(std::string("\xc3")), "[BLOB 1 bytes]"},
    };
    for (const auto& [cell, expected] : cases) EXPECT_EQ(sqlite_text(cell), dumped(expected)) << expected.dump();
}

// Every cell's text is what dumping its value would give: escapes, number
// forms and fallbacks included, so reading it back and dumping it again
// changes nothing.
TEST(Cells, TextsAreTheDumpOfTheirValues) {
    // Parsing throws on text that is not JSON, so a bare nan or a broken escape fails too. A wrong
    // but well-formed value would pass; the tests above cover the values.
    auto canonical = [](const std::string& text) { return dumped(ordered_json::parse(text)); };
    // Quotes, backslash, control characters, and characters of two and four bytes. The zero byte
    // is added as a char because a literal converted to a string would stop at it.
    const std::string controls = std::string("a\"b\\c\b\f\n\r\t\x01\x1f\x7f \xc3\xa9\xf0\x9f\x98\x80") + '\0' + "z";
    // Mixes limits with input that does not fit its type: 99999999999999999999 is beyond 64 bits,
    // "maybe" is no boolean and "{broken" is no JSON. The 2e5 inside the JSON case dumps as
    // 200000.0, so copying the server's text unchanged would fail.
    const std::vector<std::pair<std::uint32_t, std::optional<std::string>>> pg = {
        {25, controls},
        {25, "\xff\xfe"},
        {25, std::nullopt},
        {20, "-9223372036854775808"},
        {20, "99999999999999999999"},
        {701, "-1.5e-10"},
        {701, "1e+308"},
        {701, "-0"},
        {701, "5e-324"},
        {701, "3"},
        {701, "Infinity"},
        {700, "0.1"},
        {16, "t"},
        {16, "maybe"},
        {114, R"({"b":[1.0,2e5,"x\"y\u0001"],"a":{"c":null}})"},
        {3802, "{broken"},
        {17, "\\xff00"},
        {1184, "2024-12-31 23:30:00.000000001-01:30"},
        {1184, "infinity"},
        {1114, "0001-01-01 00:00:00 BC"},
        {1082, "32767-12-31"},
        {1083, "23:59:59.999999"},
        {1700, "-0.000"},
    };
    for (const auto& [oid, text] : pg) {
        const auto out = pg_text(oid, text);
        // "NULL" is only a label for the failure message.
        EXPECT_EQ(out, canonical(out)) << oid << " " << text.value_or("NULL");
    }

    auto column = [](std::uint32_t type, std::uint32_t charset = 45, std::uint64_t length = 0) {
        return Column{"c", type, 0, charset, length};
    };
    // Eight FF bytes in a 64-bit column give the largest unsigned value. The binary string [1,
    // 2.50, "x"] has to be written again as [1,2.5,"x"], without the spaces and the extra zero.
    const std::vector<std::pair<Column, Cell>> mysql = {
        {column(8), Cell(std::int64_t{-9223372036854775807 - 1})},
        {column(8), Cell(std::uint64_t{18446744073709551615u})},
        {column(5), Cell(1e300)},
        {column(5), Cell(-0.0)},
        {column(5), Cell(std::numeric_limits<double>::quiet_NaN())},
        {column(4), Cell(static_cast<double>(0.1f))},
        {column(16, 63, 1), Cell(std::string("\x01", 1))},
        {column(16, 63, 64), Cell(std::string("\xff\xff\xff\xff\xff\xff\xff\xff", 8))},
        {column(253), Cell(controls)},
        {column(253), Cell(std::string("\xc3"))},
        {column(253, 63), Cell(std::string("[1, 2.50, \"x\"]"))},
        {column(245), Cell(std::string("not json \"x\""))},
        {column(245), Cell(std::string(R"({"z":1e2,"a":"\u00e9"})"))},
        {column(246), Cell(std::string("-10.25"))},
        {column(255, 63), Cell(Blob{std::string("\x00\x01", 2)})},
        {column(3), Cell()},
    };
    for (const auto& [col, cell] : mysql) {
        const auto out = mysql_text(col, cell);
        EXPECT_EQ(out, canonical(out)) << col.type << " " << out;
    }

    // Negative infinity has no JSON form, so the writer needs a substitute that parses.
    const std::vector<Cell> sqlite = {
        Cell(),
        Cell(std::int64_t{-9223372036854775807 - 1}),
        Cell(1e-7),
        Cell(-std::numeric_limits<double>::infinity()),
        Cell(controls),
        Cell(std::string("\xc3")),
        Cell(Blob{std::string(1000, 'x')}),
    };
    for (const auto& cell : sqlite) {
        const auto out = sqlite_text(cell);
        EXPECT_EQ(out, canonical(out)) << out;
    }
}

}  // namespace
}  // namespace kestrova::db::browse
