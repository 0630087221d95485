/*
 * Defines the JSON bodies that create_directory and validate_path read through http::json_body,
 * each with the Schema that names its fields.
 */
#pragma once

// Bodies of the directory routes.

#include <string>

#include "record/schema.hpp"

namespace kestrova::routes::directories {

// POST /api/directories/create
struct CreateDirectoryRequest {
    std::string parent;
    std::string name;
};

// POST /api/validate-path
struct ValidatePathRequest {
    std::string path;
};

}  // namespace kestrova::routes::directories

namespace kestrova::record {

// Both fields are required, so a body without "name" fails to read and the handler answers with
// that error instead of going on with an empty name.
template <>
struct Schema<routes::directories::CreateDirectoryRequest> {
    using R = routes::directories::CreateDirectoryRequest;
    static constexpr std::string_view type_name = "CreateDirectoryRequest";
    static constexpr auto fields = record::fields(field("parent", &R::parent, required),
                                                  field("name", &R::name, required));
};
template <>
struct Schema<routes::directories::ValidatePathRequest> {
    static constexpr std::string_view type_name = "ValidatePathRequest";
    // Required as well: a missing path is a failed read, not an empty path to check.
    static constexpr auto fields = record::fields(
        field("path", &routes::directories::ValidatePathRequest::path, required));
};

}  // namespace kestrova::record
