#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::test {

// Checks of text against ECMAScript patterns. The matching is compiled once in
// the support library: the regular-expression templates cost each test unit
// that instantiates them seconds of compile time.
// A match's groups come as element 0 (the whole match) then each group in
// order, an empty string for a group that took no part.

// The whole text matches.
bool matches(std::string_view text, std::string_view pattern);
std::optional<std::vector<std::string>> match_groups(std::string_view text, std::string_view pattern);

enum class LetterCase { counts, ignored };

// Some part of the text matches: the first such match.
bool contains_match(std::string_view text, std::string_view pattern);
std::optional<std::vector<std::string>> search_groups(std::string_view text, std::string_view pattern,
                                                      LetterCase letter_case = LetterCase::counts);

// Every match in turn, each one after the end of the one before.
std::vector<std::vector<std::string>> all_matches(std::string_view text, std::string_view pattern);

// The text with every match replaced ("$1" names a group).
std::string replace_all(std::string_view text, std::string_view pattern, std::string_view replacement);

// Lower-case hex in canonical form, version 4, RFC 4122 variant.
inline constexpr std::string_view uuid_v4_pattern =
    "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";

// A UTC time with milli-, micro- or nanoseconds or none, written with "+00:00".
inline constexpr std::string_view utc_offset_time_pattern =
    R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)";

}  // namespace kestrova::test
