/*
 * Gives the record readers' sources a common vocabulary: the kinds of value, a number that
 * remembers its type, and the wording of errors. Type and value errors join a description of what
 * was found with an Expected, while syntax errors are fixed texts.
 */
#pragma once

// What the two sources that the record readers pull values from share: JSON
// text (TextSource) and an already parsed document (ValueSource).

#include <cstdint>
#include <string>
#include <string_view>

#include "record/number_format.hpp"
#include "record/read_error.hpp"

namespace kestrova::record {

enum class Kind : std::uint8_t { null, boolean, number, string, array, object, end, other };

// type decides which member counts; describe_number reads that one and ignores the other two.
// Separate 64-bit integer members keep large values exact, where a double would already round 2^53
// + 1.
struct Number {
    enum class Type : std::uint8_t { u64, i64, f64 } type = Type::u64;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
};

// What a reader expected, for "invalid type: <found>, expected <what>": a fixed
// word ("a string", "u16") or a type text ("struct " + name).
struct Expected {
    // Both parts are views, so the texts behind them must outlive the Expected; nothing is joined
    // until a message is built.
    std::string_view prefix;
    std::string_view name = {};
    std::string text() const {
        std::string s(prefix);
        s += name;
        return s;
    }
};

// type_text must be the complete phrase, such as "struct Foo", because nothing is put before it
// and name stays empty.
inline Expected expect_struct(std::string_view type_text) { return Expected{type_text}; }

// "integer `5`", "floating point `1.5`"
inline std::string describe_number(const Number& n) {
    switch (n.type) {
    case Number::Type::u64: return "integer `" + std::to_string(n.u) + "`";
    case Number::Type::i64: return "integer `" + std::to_string(n.i) + "`";
    case Number::Type::f64: {
        std::string s = "floating point `";
        // The message form keeps a fraction digit, so 3.0 is reported as `3.0` and not confused
        // with the integer `3`.
        append_message_float(s, n.f);
        s += '`';
        return s;
    }
    }
    // Reached only if type holds none of the three enumerators.
    return {};
}

std::string describe_string(std::string_view s);  // string "text", escaped

inline std::string invalid_type_text(std::string_view found, const Expected& what) {
    std::string s = "invalid type: ";
    s += found;
    s += ", expected ";
    s += what.prefix;
    s += what.name;
    return s;
}

// Words a value of the right type but with unacceptable content: found "integer `300`" with
// expected "u8" gives "invalid value: integer `300`, expected u8".
inline std::string invalid_value_text(std::string_view found, const Expected& what) {
    std::string s = "invalid value: ";
    s += found;
    s += ", expected ";
    s += what.prefix;
    s += what.name;
    return s;
}

// Error texts of the JSON reader.
namespace syntax {
// These texts carry no position; ReadError::message() appends line and column when the line is not
// 0.
inline constexpr std::string_view eof_value = "EOF while parsing a value";
inline constexpr std::string_view eof_list = "EOF while parsing a list";
inline constexpr std::string_view eof_object = "EOF while parsing an object";
inline constexpr std::string_view eof_string = "EOF while parsing a string";
inline constexpr std::string_view expected_colon = "expected `:`";
inline constexpr std::string_view expected_list_comma = "expected `,` or `]`";
inline constexpr std::string_view expected_object_comma = "expected `,` or `}`";
inline constexpr std::string_view expected_ident = "expected ident";
inline constexpr std::string_view expected_value = "expected value";
inline constexpr std::string_view invalid_escape = "invalid escape";
inline constexpr std::string_view invalid_number = "invalid number";
inline constexpr std::string_view number_out_of_range = "number out of range";
inline constexpr std::string_view invalid_code_point = "invalid unicode code point";
inline constexpr std::string_view control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view key_must_be_string = "key must be a string";
inline constexpr std::string_view lone_surrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view end_of_hex_escape = "unexpected end of hex escape";
inline constexpr std::string_view trailing_comma = "trailing comma";
inline constexpr std::string_view trailing_characters = "trailing characters";
inline constexpr std::string_view recursion_limit = "recursion limit exceeded";
}  // namespace syntax

}  // namespace kestrova::record
