#pragma once

#include <string_view>

namespace kestrova::git {

// Writes one diagnostic line ("[GIT_LOCK] ...") to standard error in a single
// write, so lines of concurrent runs never interleave.
void console_line(std::string_view line);

}  // namespace kestrova::git
