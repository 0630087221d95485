#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrova::acp {

// Removes terminal escape sequences: control sequences (ESC [ digits ; ? and a
// letter), operating-system commands (ESC ] ... BEL or ESC \), character-set
// designations (ESC ( or ) and a letter or digit) and two-character escapes
// (ESC and a letter); then the remains of control sequences whose ESC was lost
// ("[", a digit, digits ; ? and a letter). Text without them comes back unchanged.
std::string strip_ansi(std::string_view text);

// Length of the escape sequence starting at text[0] (an ESC), 0 when none does.
std::size_t escape_sequence_length(std::string_view text);

// Whether a piece that ends with `tail` (starting at an ESC) still holds a
// complete sequence: a control sequence at its start, or any other kind anywhere.
bool holds_complete_sequence(std::string_view tail);

}  // namespace kestrova::acp
