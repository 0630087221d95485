#pragma once

// Bodies of the project routes that the project store takes as they are read.

#include <optional>
#include <string>

#include "record/schema.hpp"
#include "record/tristate.hpp"

namespace kestrova::projects {

// POST /api/projects
struct CreateProjectRequest {
    std::string path;
    std::optional<std::string> projectType;
};

// PATCH /api/projects/{id}: `icon` and `projectType` left out, cleared (null) or set.
struct UpdateProjectRequest {
    std::optional<std::string> name;
    record::Tristate<std::string> projectType;
    record::Tristate<std::string> icon;
};

}  // namespace kestrova::projects

namespace kestrova::record {

template <>
struct Schema<projects::CreateProjectRequest> {
    using R = projects::CreateProjectRequest;
    static constexpr std::string_view type_name = "CreateProjectRequest";
    static constexpr auto fields = record::fields(field("path", &R::path, required),
                                                  field("projectType", &R::projectType, no_default));
};
template <>
struct Schema<projects::UpdateProjectRequest> {
    using R = projects::UpdateProjectRequest;
    static constexpr std::string_view type_name = "UpdateProjectRequest";
    static constexpr auto fields = record::fields(field("name", &R::name, no_default),
                                                  field("projectType", &R::projectType), field("icon", &R::icon));
};

}  // namespace kestrova::record
