#pragma once

#include <cstddef>
#include <string_view>

namespace kestrova::util {

// Whether `c` is ASCII white space: space, tab, line feed, vertical tab, form
// feed or carriage return (the C locale's isspace, without its locale lookup).
constexpr bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Whether every byte of the text is ASCII.
constexpr bool is_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// The text without the bytes of `set` around it.
constexpr std::string_view trim_ascii(std::string_view s, std::string_view set) {
    const auto first = s.find_first_not_of(set);
    if (first == std::string_view::npos) return s.substr(s.size());
    return s.substr(first, s.find_last_not_of(set) - first + 1);
}

// The text without the ASCII white space around it.
constexpr std::string_view trim_ascii_space(std::string_view s) { return trim_ascii(s, " \t\n\v\f\r"); }

// The text without the spaces and tabs around it: HTTP's optional white space,
// the blanks of a configuration line.
constexpr std::string_view trim_blanks(std::string_view s) { return trim_ascii(s, " \t"); }

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the texts are equal when ASCII letters are folded to lower case
// (other bytes compare as they are).
constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

}  // namespace kestrova::util
