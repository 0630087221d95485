/*
 * Gives each child-process error its text: util::os_error_text words an errno, and the other kinds
 * have fixed phrases.
 */
#include "platform/process_error.hpp"

#include "util/os_error.hpp"

namespace kestrova::platform {

std::string ProcessError::message() const {
    switch (kind) {
    case Kind::os: return util::os_error_text(os_error);
    case Kind::cancelled: return "operation cancelled";
    case Kind::line_too_long: return "line too long";
    }
    return "operation cancelled";
}

}  // namespace kestrova::platform
