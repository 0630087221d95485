#pragma once

#include <optional>
#include <string>

namespace kestrova::sessions {

// An optional text as the diagnostic lines write it: None, or Some("...") with
// quotes, backslashes and control characters escaped.
std::string debug_form(const std::optional<std::string>& text);

}  // namespace kestrova::sessions
