#pragma once

#include <cstddef>
#include <string_view>

// How deep a value read from a database server may nest before it is shown.
namespace kestrova::db {

// Values become answers through recursive conversions and writers, which a
// document nested hundreds of thousands deep would run off the stack (a level
// of a BSON conversion takes kilobytes in the sanitized build). Twice what
// MongoDB takes on write, so no real document reaches it.
inline constexpr std::size_t max_value_depth = 200;

// A cell's text in place of an array or document nested deeper than that.
inline constexpr std::string_view too_deep_value_text = "(nested deeper than 200 levels)";

}  // namespace kestrova::db
