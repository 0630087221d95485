#pragma once

#include <string_view>
#include <vector>

namespace kestrova::util {

// The lines of a text, as views into it: split at every "\n"; a "\r" right
// before the "\n" belongs to the line ending; the text after the last "\n" is
// a line only when it is not empty (so "a\n" has one line and "" none).
std::vector<std::string_view> text_lines(std::string_view text);

}  // namespace kestrova::util
