#pragma once

// Answers of the command-line tool routes.

#include <string>

#include "record/schema.hpp"

namespace kestrova::routes::cli {

struct InstallStarted {
    std::string terminalId;
};

}  // namespace kestrova::routes::cli

namespace kestrova::record {

template <>
struct Schema<routes::cli::InstallStarted> {
    static constexpr std::string_view type_name = "InstallStarted";
    static constexpr auto fields = record::fields(field("terminalId", &routes::cli::InstallStarted::terminalId));
};

}  // namespace kestrova::record
