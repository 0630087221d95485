#pragma once

// Answers of the folder picker routes other than folder entries.

#include <string>

#include "record/schema.hpp"

namespace kestrova::routes::directories {

struct HomeFolder {
    std::string path;
};

}  // namespace kestrova::routes::directories

namespace kestrova::record {

template <>
struct Schema<routes::directories::HomeFolder> {
    static constexpr std::string_view type_name = "HomeFolder";
    static constexpr auto fields = record::fields(field("path", &routes::directories::HomeFolder::path));
};

}  // namespace kestrova::record
