#pragma once

#include <string_view>

namespace kestrova::terminal {

// Writes one diagnostic line ("[terminal] ...") to standard error in one
// piece, so lines of concurrent terminals never mix.
void log_line(std::string_view line);

}  // namespace kestrova::terminal
