#pragma once

#include <string>

namespace kestrova::design_process {

// Why the design tool could not be started or looked at.
struct DesignError {
    enum class Kind { spawn, inspect };
    Kind kind = Kind::spawn;
    std::string detail;  // the process layer's text

    // "Failed to spawn npx open-design-kestrova: <detail>",
    // "Failed to inspect design server process: <detail>".
    std::string message() const;
};

}  // namespace kestrova::design_process
