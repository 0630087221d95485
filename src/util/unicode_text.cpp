/*
 * Trims white space and lower-cases UTF-8 text, and turns paths into text. Both trims rest on one
 * white-space test: the front is read forwards, while the end first steps back to the start of its
 * last character. The trimmed results are views into the caller's bytes, which must outlive them.
 */
#include "util/unicode_text.hpp"

#include <unicode/uchar.h>

#include "util/ascii_text.hpp"
#include "util/case_mapping.hpp"
#include "util/utf8.hpp"

namespace kestrova::text {

namespace {

// Length of a white-space character at the end of `s`, 0 when there is none.
std::size_t space_at_back(std::string_view s) {
    if (s.empty()) return 0;
    const std::size_t start = utf8::char_start_at_or_before(s, s.size() - 1);
    const auto c = utf8::decode(s, start);
    // The character must reach exactly to the end. In the bytes 20 80 the step back lands on the
    // space, but 0 + 1 is not 2, so nothing is trimmed.
    return c.valid && start + c.length == s.size() && is_white_space(c.code_point) ? c.length : 0;
}

}  // namespace

std::string path_text(const std::filesystem::path& path) { return utf8::to_lossy(path.native()); }

bool is_white_space(char32_t code_point) { return u_isUWhiteSpace(static_cast<UChar32>(code_point)); }

std::size_t white_space_length(std::string_view utf8, std::size_t i) {
    if (i >= utf8.size()) return 0;
    const auto c = utf8::decode(utf8, i);
    return c.valid && is_white_space(c.code_point) ? c.length : 0;
}

std::string_view trim_white_space(std::string_view utf8) {
    while (std::size_t n = white_space_length(utf8)) utf8.remove_prefix(n);
    // Text that is all white space is already empty here.
    return trim_end_white_space(utf8);
}

std::string_view trim_end_white_space(std::string_view utf8) {
    while (std::size_t n = space_at_back(utf8)) utf8.remove_suffix(n);
    return utf8;
}

std::string to_lower(std::string_view utf8) {
    // Only pure ASCII takes the byte loop below, where no character changes its length.
    if (!util::is_ascii(utf8)) return map_case(utf8, CaseMapping::lower, "");
    std::string out;
    out.reserve(utf8.size());
    for (char ch : utf8) out += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
    return out;
}

}  // namespace kestrova::text
