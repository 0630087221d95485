/*
 * Declares two request bodies as plain structs, each with a Schema specialization that ties the
 * keys of the body to the members. The record engine works from the Schema, so a new member also
 * needs its field entry there.
 */
#pragma once

// Bodies of the project routes read here only.

#include <optional>
#include <string>
#include <vector>

#include "record/schema.hpp"

namespace kestrova::routes::projects {

// PATCH /api/projects/reorder
struct ReorderProjectsRequest {
    std::vector<std::string> projectIds;
};

// POST /api/git/clone
struct CloneRequest {
    std::string url;
    std::string path;
    std::string name;
    // Unlike the three members before it, this one is not marked required in the Schema.
    std::optional<std::string> projectType;
};

}  // namespace kestrova::routes::projects

namespace kestrova::record {

template <>
struct Schema<routes::projects::ReorderProjectsRequest> {
    static constexpr std::string_view type_name = "ReorderProjectsRequest";
    // The string is the key in the body, so renaming the member alone leaves the API as it is.
    static constexpr auto fields = record::fields(
        field("projectIds", &routes::projects::ReorderProjectsRequest::projectIds, required));
};
template <>
struct Schema<routes::projects::CloneRequest> {
    using R = routes::projects::CloneRequest;
    static constexpr std::string_view type_name = "CloneRequest";
    static constexpr auto fields = record::fields(field("url", &R::url, required), field("path", &R::path, required),
                                                  field("name", &R::name, required),
                                                  field("projectType", &R::projectType, no_default));
};

}  // namespace kestrova::record
