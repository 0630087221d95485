#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestrova::routes::health {

struct DetectedShell {
    std::string path;
    std::vector<std::string> args;
    bool exists = false;  // an existing file that is not a folder
};

// What the web client shows when terminals do not work.
struct TerminalDiagnostics {
    std::string osVersion;
    DetectedShell detectedShell;
    bool ptyAvailable = false;
    std::optional<std::string> ptyError;
    std::vector<std::string> pathEntries;  // PATH split at ":", empty entries kept
};

// Blocking: reads /etc/os-release and uname, looks at the shell, opens and
// closes one pseudo terminal. Run it on the blocking pool.
TerminalDiagnostics collect_diagnostics();

// The record when the collection itself failed.
TerminalDiagnostics failed_diagnostics(std::string_view why);

// {"osVersion":..,"detectedShell":{"path":..,"args":[..],"exists":..},"ptyAvailable":..,"ptyError":..,"pathEntries":[..]}
std::string diagnostics_json(const TerminalDiagnostics& d);

}  // namespace kestrova::routes::health
