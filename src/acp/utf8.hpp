#pragma once

#include <cstddef>
#include <string_view>

namespace kestrova::acp {

// Length of the longest prefix of `bytes` that is valid UTF-8 (no overlong
// forms, no surrogates, nothing above U+10FFFF).
std::size_t valid_utf8_prefix(std::string_view bytes);

inline bool is_valid_utf8(std::string_view bytes) { return valid_utf8_prefix(bytes) == bytes.size(); }

}  // namespace kestrova::acp
