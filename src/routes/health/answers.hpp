/*
 * Describes how the health and diagnostics answers become JSON. The schemas list the keys in order
 * and tie each to a member, so renaming a key here changes what clients receive.
 */
#pragma once

// Answers of the health and diagnostics routes.

#include <string>

#include "record/schema.hpp"
#include "routes/health/diagnostics.hpp"

namespace kestrova::routes::health {

struct Health {
    // Preset, so a handler only has to fill in bootId.
    std::string status = "ok";
    std::string bootId;
};

}  // namespace kestrova::routes::health

namespace kestrova::record {

template <>
struct Schema<routes::health::Health> {
    using R = routes::health::Health;
    static constexpr std::string_view type_name = "Health";
    static constexpr auto fields = record::fields(field("status", &R::status), field("bootId", &R::bootId));
};
// Needed because TerminalDiagnostics holds a DetectedShell as a member, which is written as a
// nested object.
template <>
struct Schema<routes::health::DetectedShell> {
    using R = routes::health::DetectedShell;
    static constexpr std::string_view type_name = "DetectedShell";
    static constexpr auto fields = record::fields(field("path", &R::path), field("args", &R::args),
                                                  field("exists", &R::exists));
};
// The member types live in diagnostics.hpp; a field added there stays out of the answer until it
// is listed here.
template <>
struct Schema<routes::health::TerminalDiagnostics> {
    using R = routes::health::TerminalDiagnostics;
    static constexpr std::string_view type_name = "TerminalDiagnostics";
    static constexpr auto fields = record::fields(
        field("osVersion", &R::osVersion), field("detectedShell", &R::detectedShell),
        field("ptyAvailable", &R::ptyAvailable), field("ptyError", &R::ptyError),
        field("pathEntries", &R::pathEntries));
};

}  // namespace kestrova::record
