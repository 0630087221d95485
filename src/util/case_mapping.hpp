#pragma once

#include <string>
#include <string_view>

// Full Unicode case mapping of UTF-8 text through ICU's C functions: ICU is
// bound on first use (util/libicuuc.S), which its C++ classes would not allow.
namespace kestrova::text {

enum class CaseMapping { lower, upper };

// `locale` as ICU names it: "" is the root locale, nullptr the process's
// default one. Malformed UTF-8 maps as U+FFFD.
std::string map_case(std::string_view utf8, CaseMapping mapping, const char* locale);

}  // namespace kestrova::text
