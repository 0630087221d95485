#pragma once

#include <string>

namespace kestrova::util {

// The text of an operating-system error as the whole system shows it: the C
// library's message for `errnum` followed by " (os error N)".
std::string os_error_text(int errnum);

}  // namespace kestrova::util
