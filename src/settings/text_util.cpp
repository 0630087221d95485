/*
 * Trims Unicode white space from both ends of UTF-8 text. trim_unicode decodes forward from the
 * front, then steps backward from the end one code point at a time, until each side meets
 * something else. The result is a view into the input and must not outlive that text.
 */
#include "settings/text_util.hpp"

#include <cstdint>

namespace kestrova::settings {

namespace {

bool is_white_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// Code point starting at s[i] and its length; invalid bytes count as one non-space unit.
std::uint32_t decode(std::string_view s, std::size_t i, std::size_t& len) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    auto cont = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]) & 0x3F; };
    if (c < 0x80) {
        len = 1;
        return c;
    }
    if ((c >> 5) == 0x6 && i + 1 < s.size()) {
        len = 2;
        return ((c & 0x1F) << 6) | cont(1);
    }
    if ((c >> 4) == 0xE && i + 2 < s.size()) {
        len = 3;
        // The bytes E3 80 80 give (3 << 12) | 0 | 0 = 0x3000, the ideographic space.
        return ((c & 0x0F) << 12) | (cont(1) << 6) | cont(2);
    }
    if ((c >> 3) == 0x1E && i + 3 < s.size()) {
        len = 4;
        return ((c & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
    }
    len = 1;
    return 0xFFFD;
}

// Start of the last code point ending at `end`.
std::size_t last_start(std::string_view s, std::size_t end) {
    // Needs end above 0. It steps back over at most three continuation bytes, as many as a
    // four-byte code point has.
    std::size_t i = end - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && end - i < 4) --i;
    return i;
}

}  // namespace

std::string_view trim_unicode(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t len = 0;
        if (!is_white_space(decode(s, begin, len))) break;
        begin += len;
    }
    std::size_t end = s.size();
    while (end > begin) {
        std::size_t start = last_start(s, end);
        std::size_t len = 0;
        std::uint32_t cp = decode(s, start, len);
        // For the bytes 61 80, last_start finds 61, whose length 1 does not reach end; trimming
        // stops and the stray byte stays.
        if (start + len != end || !is_white_space(cp)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

}  // namespace kestrova::settings
