#pragma once

#include <cstddef>
#include <string_view>

namespace kestrova::util {

// Whether the JSON text nests its arrays and objects at most `limit` deep,
// counting the brackets outside strings; the scan stops at the first one past
// the limit. Run before a parse whose value is walked recursively afterwards.
bool json_nesting_within(std::string_view text, std::size_t limit);

}  // namespace kestrova::util
