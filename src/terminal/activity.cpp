/*
 * Reads the system clock as whole milliseconds.
 */
#include "terminal/activity.hpp"

#include <chrono>

namespace kestrova::terminal {

std::uint64_t unix_millis_now() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A negative count would turn into a huge number in the unsigned cast.
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

}  // namespace kestrova::terminal
