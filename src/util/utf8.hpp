#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The one reader and writer of UTF-8 bytes. "Well formed" is the strict form:
// no overlong sequences, no surrogates (U+D800..U+DFFF), nothing above
// U+10FFFF. Lossy conversions replace ill-formed bytes with U+FFFD, one per
// maximal subpart, as browsers and ICU do.
namespace kestrova::utf8 {

inline constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// Length (1 to 4) of the well-formed sequence that starts at s[i], or 0 when
// the bytes there are not one (also when it is cut off by the end of `s`).
// Inline: the record engine calls it for every non-ASCII byte it reads.
inline std::size_t sequence_length(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    if (s.size() - i < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if ((byte(k) & 0xC0) != 0x80) return 0;
    return length;
}

// One character read at s[i] (i < s.size()): its code point and length; for
// ill-formed bytes U+FFFD and the length of the maximal subpart it replaces.
struct Decoded {
    char32_t code_point;
    std::size_t length;
    bool valid;
};
Decoded decode(std::string_view s, std::size_t i = 0);

// Length of the longest well-formed prefix of `bytes`.
std::size_t valid_prefix(std::string_view bytes);
inline bool is_valid(std::string_view bytes) { return valid_prefix(bytes) == bytes.size(); }

// Checks text that comes in pieces (a WebSocket text message), where a
// character may be cut between two pieces.
class StreamChecker {
public:
    // False once the bytes so far cannot begin well-formed text.
    bool write(std::string_view piece);
    // False when the text ends inside a character. Ready for the next text.
    bool finish();

private:
    char cut_[4] = {};
    std::size_t cut_size_ = 0;  // bytes of a character the last piece cut off
};

// `bytes` with every ill-formed subpart replaced by U+FFFD.
std::string to_lossy(std::string_view bytes);

// Appends the lossy text of `bytes` to `out`, except a sequence cut off by the
// end of `bytes` that more bytes could still complete; answers where that
// sequence begins (bytes.size() when there is none). For decoding a stream.
std::size_t append_lossy_complete(std::string_view bytes, std::string& out);

// Why `bytes` is not well formed, naming the first fault: "invalid utf-8
// sequence of 1 bytes from index 2" or "incomplete utf-8 byte sequence from
// index 2"; empty for well-formed bytes.
std::string describe_invalid(std::string_view bytes);
// Appends the UTF-8 form of a code point (a scalar value, not checked).
void append(std::string& out, char32_t code_point);

// The first `max_chars` characters of `text`; never cuts inside one.
std::string_view truncate_chars(std::string_view text, std::size_t max_chars);

// Characters (code points) of well-formed text.
std::size_t char_count(std::string_view text);

// The start of the character that byte `pos` belongs to, or `pos` itself when
// it starts one: steps back over at most 3 continuation bytes.
std::size_t char_start_at_or_before(std::string_view text, std::size_t pos);

// The first character start at or after byte `pos`: steps over at most 3
// continuation bytes.
std::size_t char_start_at_or_after(std::string_view text, std::size_t pos);

}  // namespace kestrova::utf8
