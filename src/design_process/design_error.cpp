/*
 * Builds the message from a prefix chosen by the error's kind, followed by the process layer's
 * text.
 */
#include "design_process/design_error.hpp"

namespace kestrova::design_process {

std::string DesignError::message() const {
    switch (kind) {
    case Kind::spawn: return "Failed to spawn npx open-design-kestrova: " + detail;
    case Kind::inspect: return "Failed to inspect design server process: " + detail;
    }
    return detail;
}

}  // namespace kestrova::design_process
