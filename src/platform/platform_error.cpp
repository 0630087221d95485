/*
 * Words a PlatformError as one sentence by putting the text of its kind in front of the detail.
 */
#include "platform/platform_error.hpp"

namespace kestrova::platform {

std::string PlatformError::message() const {
    switch (kind) {
    case Kind::not_in_path: return "Could not find '" + detail + "' in PATH";
    case Kind::library:
    case Kind::module_unavailable:
    case Kind::archive: return detail;
    case Kind::trash_examine: return "Could not examine " + detail;
    case Kind::trash_create: return "Could not create " + detail;
    case Kind::trash_write: return "Could not write " + detail;
    case Kind::trash_move: return "Could not move " + detail;
    case Kind::trash_unusable: return "Not a usable trash folder: " + detail;
    case Kind::trash_full: return "No free name in the trash for " + detail;
    }
    // Reached only if kind holds a value outside the enumerators; with no default above, a
    // compiler can warn about a kind left out.
    return detail;
}

}  // namespace kestrova::platform
