#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Texts as the diagnostic lines write them: quoted, with quotes, backslashes
// and control characters escaped, so a log line stays one line.
namespace kestrova::util {

// "a \"b\"\n" for a "b" and a line end.
std::string debug_quoted(std::string_view text);

// ["a", "b"].
std::string debug_list(const std::vector<std::string>& items);

// None, or Some("...").
std::string debug_optional(const std::optional<std::string>& text);

}  // namespace kestrova::util
