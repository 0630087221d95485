#pragma once

#include <string>
#include <system_error>

namespace kestrova {

// The system's message for an error followed by " (os error N)", the form in
// which operating-system failures are answered to the client.
inline std::string os_error_text(const std::error_code& ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

inline std::string os_error_text(int errno_value) {
    return os_error_text(std::error_code(errno_value, std::generic_category()));
}

}  // namespace kestrova
