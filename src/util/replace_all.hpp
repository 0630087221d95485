#pragma once

#include <string>
#include <string_view>

namespace kestrova::util {

// The text with every occurrence of `what` replaced by `with`, from left to
// right; what is inserted is never searched again. An empty `what` leaves the
// text as it is.
std::string replace_all(std::string_view text, std::string_view what, std::string_view with);

}  // namespace kestrova::util
