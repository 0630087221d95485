#pragma once

#include <string>
#include <string_view>

namespace kestrova::record {

// Appends `s` as a JSON string literal: quotes and backslashes escaped, the
// usual short escapes for \b \t \n \f \r, other control characters as \u00xx,
// everything else (non-ASCII included) as raw UTF-8. Bytes that are not UTF-8
// are written as U+FFFD, one per maximal subpart (as utf8::to_lossy), so a
// written document always reads back.
void append_json_string(std::string& out, std::string_view s);

}  // namespace kestrova::record
