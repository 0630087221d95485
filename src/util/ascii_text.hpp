#pragma once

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

// The text without the ASCII white space around it.
constexpr std::string_view trim_ascii_space(std::string_view s) {
    while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace kestrova::util
