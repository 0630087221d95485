#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Small readers shared by every parser of git's text output. None of them fails:
// git's formats are read leniently, as the callers expect.
namespace kestrova::git {

// Lines cut at "\n", each losing one "\r" before it; a last line without a
// newline counts, an empty text has no lines.
std::vector<std::string_view> split_lines(std::string_view text);

// Up to `max_fields` fields cut at `separator`; the last keeps the rest.
std::vector<std::string_view> split_fields(std::string_view text, char separator, std::size_t max_fields);

// Decimal unsigned 32-bit number with an optional leading "+"; 0 when the
// text is not such a number or does not fit.
std::uint32_t parse_u32(std::string_view text);

// Removes Unicode white space at both ends.
std::string_view trim(std::string_view text);

// Splits at runs of Unicode white space, dropping empty tokens.
std::vector<std::string_view> split_whitespace(std::string_view text);

// Git quotes a path that holds a control character, a double quote or a
// backslash as a C string literal. Answers the path it stands for (as text,
// invalid UTF-8 replaced); text that is not one whole quoted literal is
// answered unchanged.
std::string unquote_path(std::string_view text);

}  // namespace kestrova::git
