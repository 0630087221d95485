#include "util/unicode_text.hpp"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace kestrova::text {

namespace {

// Decodes the code point at `i` and advances past it; negative when ill-formed.
UChar32 next_code_point(std::string_view s, std::size_t& i) {
    UChar32 c = 0;
    auto length = static_cast<std::int32_t>(s.size());
    auto pos = static_cast<std::int32_t>(i);
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), pos, length, c);
    i = static_cast<std::size_t>(pos);
    return c;
}

// Decodes the code point that ends just before `i` and moves back over it.
UChar32 previous_code_point(std::string_view s, std::size_t& i) {
    UChar32 c = 0;
    auto pos = static_cast<std::int32_t>(i);
    U8_PREV(reinterpret_cast<const std::uint8_t*>(s.data()), 0, pos, c);
    i = static_cast<std::size_t>(pos);
    return c;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        if (next_code_point(bytes, i) < 0) return false;
    }
    return true;
}

std::string to_lossy_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t start = i;
        if (next_code_point(bytes, i) < 0) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(bytes.substr(start, i - start));
        }
    }
    return out;
}

std::string path_text(const std::filesystem::path& path) {
    return to_lossy_utf8(path.native());
}

std::string_view truncate_chars(std::string_view utf8, std::size_t max_chars) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < max_chars && i < utf8.size(); ++n) next_code_point(utf8, i);
    return utf8.substr(0, i);
}

std::string_view trim_white_space(std::string_view utf8) {
    std::size_t begin = 0;
    while (begin < utf8.size()) {
        std::size_t next = begin;
        UChar32 c = next_code_point(utf8, next);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    std::size_t end = utf8.size();
    while (end > begin) {
        std::size_t prev = end;
        UChar32 c = previous_code_point(utf8, prev);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = prev;
    }
    return utf8.substr(begin, end - begin);
}

std::string to_lower(std::string_view utf8) {
    bool ascii = true;
    for (unsigned char ch : utf8) ascii = ascii && ch < 0x80;
    std::string out;
    if (ascii) {
        out.reserve(utf8.size());
        for (char ch : utf8) out += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
        return out;
    }
    auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
    text.toLower(icu::Locale::getRoot());
    text.toUTF8String(out);
    return out;
}

}  // namespace kestrova::text
