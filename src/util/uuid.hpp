#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kestrova::util {

// A random version-4 UUID in its 36-character lower-case hyphenated form,
// drawn from the kernel's random source (getrandom). The kernel source does not
// fail once initialised; should it ever, the process stops rather than hand out
// a predictable id.
std::string uuid_v4();

// Fills `out` from the same source, on the same terms.
void random_bytes(std::span<std::uint8_t> out);

}  // namespace kestrova::util
