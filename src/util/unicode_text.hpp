#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

// Text helpers with the full Unicode rules for case and white space. Bytes
// that must first become UTF-8 text go through util/utf8.hpp.
namespace kestrova::text {

// A path's bytes as text, lossy.
std::string path_text(const std::filesystem::path& path);

// Whether a code point has the White_Space property.
bool is_white_space(char32_t code_point);

// Length of the white-space character at utf8[i], 0 when there is none there.
std::size_t white_space_length(std::string_view utf8, std::size_t i = 0);

// Removes characters with the White_Space property at both ends.
std::string_view trim_white_space(std::string_view utf8);

// Removes characters with the White_Space property at the end.
std::string_view trim_end_white_space(std::string_view utf8);

// The full default lower-case mapping (special casings included).
std::string to_lower(std::string_view utf8);

}  // namespace kestrova::text
