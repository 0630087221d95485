/*
 * Pairs the answer that carries a sound's filename with the schema that gives its JSON key, which
 * the record writer needs to turn it into text.
 */
#pragma once

// Answers of the settings routes.

#include <string>

#include "record/schema.hpp"

namespace kestrova::routes::settings {

struct StoredSound {
    std::string filename;
};

}  // namespace kestrova::routes::settings

namespace kestrova::record {

template <>
struct Schema<routes::settings::StoredSound> {
    static constexpr std::string_view type_name = "StoredSound";
    static constexpr auto fields = record::fields(field("filename", &routes::settings::StoredSound::filename));
};

}  // namespace kestrova::record
