#pragma once

#include <string_view>

// Shell-style glob matching with the rules of ignore files: `*`, `?`, bracket
// classes, backslash escapes and `**` across folders. With `pathname` set,
// `*`, `?` and classes never match '/', and only a `**` standing between
// slashes (or at either end) crosses folders.
namespace kestrova::ignore {

bool wildmatch(std::string_view pattern, std::string_view text, bool pathname);

// True when every '[' of the pattern has its closing ']'.
bool glob_is_well_formed(std::string_view pattern);

}  // namespace kestrova::ignore
