/*
 * Reads JSON text in place, moving one byte position forward as input is consumed. A caller looks
 * at the kind of the next value, then calls the matching read or begin method, which relies on
 * that check for its first byte. Arrays and objects are walked by a cursor loop, and the end
 * method follows once the loop reports no more items. A method that fails records the error and
 * returns false; enclosing readers then add their path segments before the error is taken.
 */
#include "record/text_source.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "record/json_text.hpp"
#include "util/utf8.hpp"

namespace kestrova::record {

std::string describe_string(std::string_view s) {
    std::string out = "string ";
    append_json_string(out, s);
    return out;
}

// Classifies a value by its first byte alone, so the read methods must still check the rest:
// "nope" is classed as null and fails in parse_ident. Bytes that cannot start a value, such as a
// comma or closing bracket, stay `other`.
const std::array<Kind, 256> TextSource::kind_of_byte = [] {
    std::array<Kind, 256> t{};
    t.fill(Kind::other);
    t[static_cast<unsigned char>('n')] = Kind::null;
    t[static_cast<unsigned char>('t')] = Kind::boolean;
    t[static_cast<unsigned char>('f')] = Kind::boolean;
    t[static_cast<unsigned char>('-')] = Kind::number;
    for (char c = '0'; c <= '9'; ++c) t[static_cast<unsigned char>(c)] = Kind::number;
    t[static_cast<unsigned char>('"')] = Kind::string;
    t[static_cast<unsigned char>('[')] = Kind::array;
    t[static_cast<unsigned char>('{')] = Kind::object;
    return t;
}();

namespace {

// 1: ends a plain run inside a string (quote, backslash, control, non-ASCII).
constexpr auto string_stop = [] {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = 1;
    t['"'] = 1;
    t['\\'] = 1;
    for (int c = 0x80; c < 0x100; ++c) t[c] = 1;
    return t;
}();

// Nonzero exactly when some byte of `v` is zero. A borrow can also mark a byte above a real zero,
// so the result tells whether there is one, not where.
std::uint64_t has_zero_byte(std::uint64_t v) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    return (v - ones) & ~v & highs;
}

// Where the plain run from `pos` ends: eight bytes at a time while none of
// them can end it, since long strings (file contents) are mostly plain.
std::size_t plain_run_end(std::string_view s, std::size_t pos) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    // Needs `pos` no greater than the size, or the unsigned subtraction wraps.
    while (s.size() - pos >= 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + pos, 8);
        // Marks bytes under 0x20: 0x1F - 0x20 wraps to 0xFF with the high bit set, while a space
        // gives 0.
        std::uint64_t below_space = (w - 0x20 * ones) & ~w & highs;
        // XOR turns a byte equal to the quote or backslash into zero. These tests must cover the
        // same bytes as string_stop, or the fast loop would run past a byte the slow loop stops
        // at.
        std::uint64_t stop = (w & highs) | below_space | has_zero_byte(w ^ ('"' * ones)) |
                             has_zero_byte(w ^ ('\\' * ones));
        // One of the eight bytes ends the run; the byte loop below finds which, and also handles a
        // tail shorter than eight.
        if (stop) break;
        pos += 8;
    }
    while (pos < s.size() && !string_stop[static_cast<unsigned char>(s[pos])]) ++pos;
    return pos;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Finds line and column by counting newlines from the start of the text, a cost paid only on
// failure. An index just past the offending byte gives a column counted from 1: in "nulx" the x is
// consumed, so index and column are both 4.
bool TextSource::fail_at(std::size_t index, ReadError::Category cat, std::string text) {
    // The peek variants pass `pos_ + 1`, which lies beyond the text when the input has ended.
    index = std::min(index, s_.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < index; ++i) {
        if (s_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    error_.category = cat;
    error_.text = std::move(text);
    error_.line = line;
    error_.column = index - line_start;
    error_.path.clear();
    return false;
}

bool TextSource::fail_content_here(std::string text) {
    return fail_at(pos_, ReadError::Category::content, std::move(text));
}
// Counts the byte at `pos_` as if it were consumed, so an offending byte gets the same column
// whether it was only looked at or already taken.
bool TextSource::fail_content_at_peek(std::string text) {
    return fail_at(pos_ + 1, ReadError::Category::content, std::move(text));
}
bool TextSource::fail_syntax_here(std::string_view text) {
    return fail_at(pos_, ReadError::Category::syntax, std::string(text));
}
bool TextSource::fail_syntax_at_peek(std::string_view text) {
    return fail_at(pos_ + 1, ReadError::Category::syntax, std::string(text));
}

// Readers push path segments while unwinding, innermost first, hence the reversal. The stored
// error is reset afterwards.
ReadError TextSource::take_error() {
    ReadError e = std::move(error_);
    std::reverse(e.path.begin(), e.path.end());
    error_ = ReadError{};
    return e;
}

// Matches the rest of a literal whose first letter the caller has consumed. It does not look past
// the last letter: in "nullx" the x is left for the next structural check, such as finish(), to
// reject.
bool TextSource::parse_ident(std::string_view rest) {
    for (char expected : rest) {
        if (at_end()) return fail_syntax_here(syntax::eof_value);
        char c = s_[pos_++];
        if (c != expected) return fail_syntax_here(syntax::expected_ident);
    }
    return true;
}

bool TextSource::read_null() {
    ++pos_;
    return parse_ident("ull");
}

// Takes any first byte but 't' as the start of "false", so the caller must have seen
// Kind::boolean. `out` is set even if the rest of the word then fails.
bool TextSource::read_bool(bool& out) {
    if (cur() == 't') {
        ++pos_;
        out = true;
        return parse_ident("rue");
    }
    ++pos_;
    out = false;
    return parse_ident("alse");
}

bool TextSource::read_number(Number& out) { return scan_number(&out); }

// Number grammar and the positions of its errors follow the usual JSON reader:
// one leading zero, digits required after "-", "." and the exponent.
bool TextSource::scan_number(Number* out) {
    const std::size_t start = pos_;
    bool negative = false;
    if (cur() == '-') {
        negative = true;
        ++pos_;
    }
    if (at_end()) return fail_syntax_here(syntax::eof_value);
    const char first = s_[pos_++];
    if (first == '0') {
        // A zero must stand alone before "." or an exponent, so "01" fails at the 1.
        if (!at_end() && is_digit(cur())) return fail_syntax_at_peek(syntax::invalid_number);
    } else if (is_digit(first)) {
        while (!at_end() && is_digit(cur())) ++pos_;
    } else {
        return fail_syntax_here(syntax::invalid_number);
    }
    const std::size_t int_end = pos_;
    bool is_float = false;
    if (!at_end() && cur() == '.') {
        is_float = true;
        ++pos_;
        if (at_end()) return fail_syntax_at_peek(syntax::eof_value);
        if (!is_digit(cur())) return fail_syntax_at_peek(syntax::invalid_number);
        while (!at_end() && is_digit(cur())) ++pos_;
    }
    if (!at_end() && (cur() == 'e' || cur() == 'E')) {
        is_float = true;
        ++pos_;
        if (!at_end() && (cur() == '+' || cur() == '-')) ++pos_;
        if (at_end()) return fail_syntax_here(syntax::eof_value);
        if (!is_digit(s_[pos_++])) return fail_syntax_here(syntax::invalid_number);
        while (!at_end() && is_digit(cur())) ++pos_;
    }
    // A skipped number is checked for grammar only: 1e999 passes here but fails as out of range
    // when it is really read.
    if (!out) return true;

    // from_chars takes no minus sign for an unsigned type, so the sign is stepped over and applied
    // later. Integers too large for 64 bits, such as 18446744073709551616, fall through to the
    // float conversion.
    const char* digits = s_.data() + start + (negative ? 1 : 0);
    if (!is_float) {
        std::uint64_t magnitude = 0;
        auto [p, ec] = std::from_chars(digits, s_.data() + int_end, magnitude);
        if (ec == std::errc()) {
            if (!negative) {
                out->type = Number::Type::u64;
                out->u = magnitude;
                return true;
            }
            // "-0" and magnitudes beyond the signed range read as floats.
            if (magnitude != 0 && magnitude <= (std::uint64_t(1) << 63)) {
                out->type = Number::Type::i64;
                // The magnitude 2^63 has no positive int64 counterpart to negate, so
                // -9223372036854775808 is given directly.
                out->i = magnitude == (std::uint64_t(1) << 63) ? INT64_MIN : -std::int64_t(magnitude);
                return true;
            }
        }
    }
    double value = 0;
    auto [p, ec] = std::from_chars(s_.data() + start, s_.data() + pos_, value);
    // from_chars reports overflow and underflow alike and leaves `value` unset. strtod tells them
    // apart: 1e400 gives infinity and is refused, 1e-400 gives a tiny value or zero and is
    // accepted. It needs a terminated string, hence the copy.
    if (ec == std::errc::result_out_of_range) {
        std::string copy(s_.substr(start, pos_ - start));
        value = std::strtod(copy.c_str(), nullptr);
        if (value == HUGE_VAL || value == -HUGE_VAL) return fail_syntax_here(syntax::number_out_of_range);
    }
    out->type = Number::Type::f64;
    out->f = value;
    return true;
}

bool TextSource::scan_hex4(unsigned& out) {
    // Checked once up front so that the loop can read four bytes without testing for the end.
    if (s_.size() - pos_ < 4) {
        pos_ = s_.size();
        return fail_syntax_here(syntax::eof_string);
    }
    out = 0;
    for (int i = 0; i < 4; ++i) {
        int v = hex_value(s_[pos_++]);
        if (v < 0) return fail_syntax_here(syntax::invalid_escape);
        // For "00e9" the value goes 0, 0, 14, 14 * 16 + 9 = 233.
        out = out * 16 + unsigned(v);
    }
    return true;
}

// After the opening quote; leaves the position after the closing quote.
bool TextSource::scan_string(std::string* out) {
    // Start of the text not yet copied to `out`. It is appended in one piece when a quote or
    // backslash is reached, which keeps plain text cheap.
    std::size_t run = pos_;
    for (;;) {
        pos_ = plain_run_end(s_, pos_);
        if (at_end()) return fail_syntax_here(syntax::eof_string);
        const unsigned char c = static_cast<unsigned char>(s_[pos_]);
        if (c == '"') {
            if (out) out->append(s_.data() + run, pos_ - run);
            ++pos_;
            return true;
        }
        if (c >= 0x80) {
            std::size_t n = utf8::sequence_length(s_, pos_);
            if (n == 0) {
                ++pos_;
                return fail_syntax_here(syntax::invalid_code_point);
            }
            // `run` stays put, so a valid multi-byte sequence is copied along with the plain text
            // around it.
            pos_ += n;
            continue;
        }
        if (c < 0x20) {
            ++pos_;
            return fail_syntax_here(syntax::control_character);
        }
        // backslash
        if (out) out->append(s_.data() + run, pos_ - run);
        ++pos_;
        if (at_end()) return fail_syntax_here(syntax::eof_string);
        const char e = s_[pos_++];
        char simple = 0;
        switch (e) {
        case '"': simple = '"'; break;
        case '\\': simple = '\\'; break;
        case '/': simple = '/'; break;
        case 'b': simple = '\b'; break;
        case 'f': simple = '\f'; break;
        case 'n': simple = '\n'; break;
        case 'r': simple = '\r'; break;
        case 't': simple = '\t'; break;
        case 'u': break;
        default: return fail_syntax_here(syntax::invalid_escape);
        }
        if (simple) {
            if (out) out->push_back(simple);
        } else {
            unsigned cp = 0;
            if (!scan_hex4(cp)) return false;
            // A low surrogate is valid only as the second half of a pair, which is consumed below.
            if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_syntax_here(syntax::lone_surrogate);
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                if (at_end()) return fail_syntax_here(syntax::eof_string);
                if (s_[pos_] != '\\') {
                    ++pos_;
                    return fail_syntax_here(syntax::end_of_hex_escape);
                }
                ++pos_;
                if (at_end()) return fail_syntax_here(syntax::eof_string);
                if (s_[pos_] != 'u') {
                    ++pos_;
                    return fail_syntax_here(syntax::end_of_hex_escape);
                }
                ++pos_;
                unsigned low = 0;
                if (!scan_hex4(low)) return false;
                if (low < 0xDC00 || low > 0xDFFF) return fail_syntax_here(syntax::lone_surrogate);
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            if (out) utf8::append(*out, cp);
        }
        run = pos_;
    }
}

// Starts on the opening quote. After a failure `out` may hold the part decoded so far.
bool TextSource::read_string(std::string& out) {
    ++pos_;
    out.clear();
    return scan_string(&out);
}

// Arrays and objects share one depth count: 128 may be open and the next one fails, with its
// bracket still unread. Each successful begin must be matched by one end call, which lowers the
// count.
bool TextSource::enter() {
    if (depth_ >= max_depth) return fail_syntax_at_peek(syntax::recursion_limit);
    ++depth_;
    return true;
}

bool TextSource::begin_array(ArrayCursor& c) {
    if (!enter()) return false;
    ++pos_;
    c.first = true;
    return true;
}

// Call once before each element, with the previous one fully read. For "[1, 2]" the first call
// stops at 1, the second takes the comma and stops at 2, and the third leaves the position on the
// bracket for end_array.
bool TextSource::next_element(ArrayCursor& c, bool& more) {
    skip_ws();
    if (at_end()) return fail_syntax_at_peek(syntax::eof_list);
    const char p = cur();
    if (p == ']') {
        more = false;
        return true;
    }
    if (c.first) {
        c.first = false;
        more = true;
        return true;
    }
    if (p != ',') return fail_syntax_at_peek(syntax::expected_list_comma);
    ++pos_;
    skip_ws();
    if (at_end()) return fail_syntax_at_peek(syntax::eof_value);
    // The closing bracket is legal before the first element or after a value, but not after a
    // comma.
    if (cur() == ']') return fail_syntax_at_peek(syntax::trailing_comma);
    more = true;
    return true;
}

// Steps over the bracket without testing it, so it may only follow a next_element that set `more`
// to false.
bool TextSource::end_array(ArrayCursor&) {
    ++pos_;
    --depth_;
    return true;
}

// Replaces the final next_element and end_array pair when the number of elements is fixed. With
// two fields read from "[1, 2, 3]", it takes the comma and reports trailing characters at the 3.
bool TextSource::end_record_array(ArrayCursor&) {
    skip_ws();
    if (at_end()) return fail_syntax_at_peek(syntax::eof_list);
    if (cur() == ']') {
        ++pos_;
        --depth_;
        return true;
    }
    if (cur() == ',') {
        ++pos_;
        skip_ws();
        if (!at_end() && cur() == ']') return fail_syntax_at_peek(syntax::trailing_comma);
    }
    return fail_syntax_at_peek(syntax::trailing_characters);
}

bool TextSource::begin_object(ObjectCursor& c) {
    if (!enter()) return false;
    ++pos_;
    c.first = true;
    return true;
}

// Leaves the position just after the key's closing quote, so colon() must come next and then the
// value.
bool TextSource::next_key(ObjectCursor& c, bool& more, std::string_view& key) {
    skip_ws();
    if (at_end()) return fail_syntax_at_peek(syntax::eof_object);
    char p = cur();
    if (p == '}') {
        more = false;
        return true;
    }
    if (c.first) {
        c.first = false;
        if (p != '"') return fail_syntax_at_peek(syntax::key_must_be_string);
    } else {
        if (p != ',') return fail_syntax_at_peek(syntax::expected_object_comma);
        ++pos_;
        skip_ws();
        if (at_end()) return fail_syntax_at_peek(syntax::eof_value);
        p = cur();
        if (p == '}') return fail_syntax_at_peek(syntax::trailing_comma);
        if (p != '"') return fail_syntax_at_peek(syntax::key_must_be_string);
    }
    ++pos_;
    // Most keys hold no escapes: view them in place.
    const std::size_t start = pos_;
    // A separate index, so that the slow path below can rescan from the first byte of the key.
    std::size_t i = pos_;
    while (i < s_.size()) {
        const unsigned char ch = static_cast<unsigned char>(s_[i]);
        if (ch == '"' || ch == '\\' || ch < 0x20 || ch >= 0x80) break;
        ++i;
    }
    if (i < s_.size() && s_[i] == '"') {
        key = s_.substr(start, i - start);
        pos_ = i + 1;
        more = true;
        return true;
    }
    // Escapes need decoding and non-ASCII bytes need checking, so such keys go through the buffer.
    // The next key of this kind overwrites it, even one in a nested object; copy the key to keep
    // it across its value.
    key_buffer_.clear();
    if (!scan_string(&key_buffer_)) return false;
    key = key_buffer_;
    more = true;
    return true;
}

bool TextSource::colon() {
    skip_ws();
    if (at_end()) return fail_syntax_at_peek(syntax::eof_object);
    if (cur() != ':') return fail_syntax_at_peek(syntax::expected_colon);
    ++pos_;
    return true;
}

bool TextSource::end_object(ObjectCursor&) {
    ++pos_;
    --depth_;
    return true;
}

// Tests for the brace itself, since no next_key call comes before it. Its errors use the current
// position without counting the unread byte.
bool TextSource::end_variant_object(ObjectCursor&) {
    skip_ws();
    if (at_end()) return fail_syntax_here(syntax::eof_object);
    if (cur() != '}') return fail_syntax_here(syntax::expected_value);
    ++pos_;
    --depth_;
    return true;
}

bool TextSource::finish() {
    skip_ws();
    if (!at_end()) return fail_syntax_at_peek(syntax::trailing_characters);
    return true;
}

}  // namespace kestrova::record
