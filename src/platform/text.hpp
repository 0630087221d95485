#pragma once

#include <string>
#include <string_view>

namespace kestrova::platform {

// A text of at most 80 bytes as it is; a longer one cut at a character
// boundary at or before byte 80, followed by "...".
std::string truncate_preview(std::string_view text);

}  // namespace kestrova::platform
