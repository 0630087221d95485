/*
 * Holds optional paths to PostgreSQL, MariaDB and MongoDB client programs and maps each to a JSON
 * key that is written only when a path is set.
 */
#pragma once

#include <optional>
#include <string>

#include "record/schema.hpp"

namespace kestrova::settings {

// The user's paths to the database client programs; an absent path leaves
// the program to be found by other means.
struct CliToolsConfig {
    // An engaged but empty text still counts as set, so removing an override means resetting the
    // optional, not assigning an empty text.
    std::optional<std::string> pgDumpPathOverride;
    std::optional<std::string> pgRestorePathOverride;
    std::optional<std::string> psqlPathOverride;
    std::optional<std::string> mariadbDumpPathOverride;
    std::optional<std::string> mariadbPathOverride;
    std::optional<std::string> mongodumpPathOverride;
    std::optional<std::string> mongorestorePathOverride;
    friend bool operator==(const CliToolsConfig&, const CliToolsConfig&) = default;
};

}  // namespace kestrova::settings

namespace kestrova::record {

// With omit_if_absent on each entry, a configuration without overrides is written as an empty
// object, and reading that object gives back an equal value.
template <>
struct Schema<settings::CliToolsConfig> {
    using C = settings::CliToolsConfig;
    static constexpr std::string_view type_name = "CliToolsConfig";
    static constexpr auto fields = record::fields(
        field("pgDumpPathOverride", &C::pgDumpPathOverride, omit_if_absent),
        field("pgRestorePathOverride", &C::pgRestorePathOverride, omit_if_absent),
        field("psqlPathOverride", &C::psqlPathOverride, omit_if_absent),
        field("mariadbDumpPathOverride", &C::mariadbDumpPathOverride, omit_if_absent),
        field("mariadbPathOverride", &C::mariadbPathOverride, omit_if_absent),
        field("mongodumpPathOverride", &C::mongodumpPathOverride, omit_if_absent),
        field("mongorestorePathOverride", &C::mongorestorePathOverride, omit_if_absent));
};

}  // namespace kestrova::record
