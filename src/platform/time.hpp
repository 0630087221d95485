#pragma once

#include <cstdint>
#include <string>

namespace kestrova::platform {

// RFC 3339 in UTC with the offset written "+00:00", e.g.
// "1970-01-01T00:00:01.500+00:00" (the fraction only when not zero); the empty
// text for a time the calendar cannot hold (past the year 262143).
std::string millis_to_rfc3339(std::uint64_t millis);

// The same for a time in seconds and nanoseconds, with the shortest exact
// fraction: none, 3, 6 or 9 digits.
std::string nanos_to_rfc3339(std::uint64_t seconds, std::uint32_t nanos);

// The current UTC time in the RFC 3339 form of nanos_to_rfc3339.
std::string now_rfc3339();

// The current UTC time as records store it: "2024-05-01 09:03:07".
std::string now_timestamp();

}  // namespace kestrova::platform
