#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

// Text helpers for outside bytes (file names, program output) that must become
// UTF-8 text, with the full Unicode rules for case and white space.
namespace kestrova::text {

bool is_valid_utf8(std::string_view bytes);

// Every ill-formed sequence becomes U+FFFD (one per maximal invalid subpart).
std::string to_lossy_utf8(std::string_view bytes);

// A path's bytes as text, lossy.
std::string path_text(const std::filesystem::path& path);

// The first `max_chars` code points of valid UTF-8 text; never cuts inside one.
std::string_view truncate_chars(std::string_view utf8, std::size_t max_chars);

// Removes characters with the White_Space property at both ends.
std::string_view trim_white_space(std::string_view utf8);

// The full default lower-case mapping (special casings included).
std::string to_lower(std::string_view utf8);

}  // namespace kestrova::text
