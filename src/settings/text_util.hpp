#pragma once

#include <string_view>

namespace kestrova::settings {

// `s` without white space (in the Unicode sense) at either end.
std::string_view trim_unicode(std::string_view s);
inline bool is_blank(std::string_view s) { return trim_unicode(s).empty(); }

}  // namespace kestrova::settings
