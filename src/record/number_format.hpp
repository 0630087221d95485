#pragma once

#include <string>

namespace kestrova::record {

// Floating-point numbers as the settings file writes them: the shortest digits
// that read back to the same value, plain decimal with at least one fraction
// digit for exponents -5..15 ("1.0", "0.001"), else "1e+16", "2.5e-7".
// Not-a-number and infinities are written as null.
void append_file_float(std::string& out, double value);

// Floats as answers written from a JSON document have them ("1e-05",
// "1e+15"), so an answer reads the same whichever way it was written.
void append_answer_float(std::string& out, double value);

// A float as the readers name it in their messages ("1.5", "3000.0", "1e16").
void append_message_float(std::string& out, double value);

}  // namespace kestrova::record
