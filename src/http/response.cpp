/*
 * Builds in-memory answers and writes JSON string literals. The JSON answers all go through
 * json_text; an error message is first serialised as a small record with the schema given here.
 * Quoting hops from one byte that needs an escape to the next and copies the stretches between,
 * and the size count walks the string the same way.
 */
#include "http/response.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#include "record/engine.hpp"

namespace kestrova::http {

namespace {

struct ErrorAnswer {
    std::string error;
};

}  // namespace

}  // namespace kestrova::http

namespace kestrova::record {

// Has to stand before error(), whose to_json_text call uses this schema.
template <>
struct Schema<http::ErrorAnswer> {
    static constexpr std::string_view type_name = "ErrorAnswer";
    static constexpr auto fields = record::fields(field("error", &http::ErrorAnswer::error));
};

}  // namespace kestrova::record

namespace kestrova::http {

// The view points into the body, so it must not outlive this response or a change to a string
// body.
std::string_view Response::body_text() const {
    if (auto s = std::get_if<std::string>(&body)) return *s;
    if (auto s = std::get_if<StaticBody>(&body)) return s->bytes;
    return {};
}

Response text(unsigned status, std::string body) {
    Response r{status, {}, std::move(body)};
    r.headers.set("content-type", "text/plain; charset=utf-8");
    return r;
}

Response empty(unsigned status) { return Response{status, {}, std::string()}; }

Response json_text(unsigned status, std::string json) {
    Response r{status, {}, std::move(json)};
    r.headers.set("content-type", "application/json");
    return r;
}

Response error(unsigned status, std::string_view message) {
    return json_text(status, record::to_json_text(ErrorAnswer{std::string(message)}));
}

Response success() { return json_text(200, "{\"success\":true}"); }

Response ok() { return json_text(200, "{\"ok\":true}"); }

namespace {

static_assert(std::endian::native == std::endian::little, "the byte scan below reads words little-endian");

bool to_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Where the next byte to escape (a control character, '"' or '\\') is at or
// after `i`; s.size() when there is none. Eight bytes are looked at at once:
// the lowest byte a word marks is always a true one.
std::size_t next_to_escape(std::string_view s, std::size_t i) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    // Subtracting one from a zero byte borrows and sets its top bit; `~x` drops bytes whose top
    // bit was set before. The borrow may also mark a 0x01 just above a zero byte, but nothing
    // below the first true one.
    auto zero_bytes = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
    for (std::uint64_t word; i + 8 <= s.size(); i += 8) {
        std::memcpy(&word, s.data() + i, 8);
        // Subtracting 0x20 sets the top bit of smaller bytes, and `~word` leaves bytes from 0x80
        // up, as in UTF-8 text, unmarked. The XOR turns a quote or backslash into a zero byte.
        std::uint64_t marks = ((word - ones * 0x20) & ~word & highs) | zero_bytes(word ^ (ones * '"')) |
                              zero_bytes(word ^ (ones * '\\'));
        // A mark is its byte's top bit: byte 2 gives bit 23, and 23 / 8 = 2.
        if (marks != 0) return i + static_cast<std::size_t>(std::countr_zero(marks) / 8);
    }
    while (i < s.size() && !to_escape(static_cast<unsigned char>(s[i]))) ++i;
    return i;
}

// The two-character escape of `c`; empty for one written as \u00XX.
std::string_view short_escape(unsigned char c) {
    switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    case '\b': return "\\b";
    case '\f': return "\\f";
    default: return {};
    }
}

void append_escape(std::string& out, unsigned char c) {
    constexpr std::string_view hex = "0123456789abcdef";
    if (const auto escape = short_escape(c); !escape.empty()) {
        out += escape;
        return;
    }
    const char code[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
    out.append(code, sizeof code);
}

}  // namespace

void append_json_quoted(std::string& out, std::string_view s) {
    out.push_back('"');
    // What needs no escape is copied in whole runs.
    std::size_t run = 0;
    for (std::size_t i = next_to_escape(s, 0); i < s.size(); i = next_to_escape(s, i + 1)) {
        out.append(s.data() + run, i - run);
        append_escape(out, static_cast<unsigned char>(s[i]));
        // For ab"c the quote is at 2: "ab" is copied, the escape written, and the next run starts
        // at 3.
        run = i + 1;
    }
    out.append(s.data() + run, s.size() - run);
    out.push_back('"');
}

std::size_t json_quoted_size(std::string_view s) {
    std::size_t size = s.size() + 2;
    // Each escape replaces one byte by two or six, hence 1 or 5 more. A letter, a quote and a 0x01
    // byte give 3 + 2 + 1 + 5 = 11. This must stay in step with append_escape.
    for (std::size_t i = next_to_escape(s, 0); i < s.size(); i = next_to_escape(s, i + 1))
        size += short_escape(static_cast<unsigned char>(s[i])).empty() ? 5 : 1;
    return size;
}

std::string json_quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    append_json_quoted(out, s);
    return out;
}

}  // namespace kestrova::http
