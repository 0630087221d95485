#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

// BSON documents as the table grid shows them: JSON where JSON has the kind,
// MongoDB Extended JSON objects ("$oid", "$date", ...) where it has not.
namespace kestrova::db::driver {

// The document's fields in stored order; a field that cannot be rendered is
// null, and bytes that are no BSON document give an empty object.
nlohmann::ordered_json bson_document_to_json(std::string_view bson);

}  // namespace kestrova::db::driver
