#pragma once

// The project answer shared by the project, worktree and terminal routes.

#include <vector>

#include "http/response.hpp"
#include "record/schema.hpp"
#include "settings/project.hpp"

namespace kestrova::routes::projects {

// A project as every route answers it: the stored record, except that an
// absent "icon" is answered as null where the settings file leaves it out.
struct ProjectAnswer : settings::SettingsProject {};

http::Response project_answer(unsigned status, settings::SettingsProject project);
http::Response project_list_answer(std::vector<settings::SettingsProject> projects);

}  // namespace kestrova::routes::projects

namespace kestrova::record {

template <>
struct Schema<routes::projects::ProjectAnswer> {
    using P = settings::SettingsProject;
    static constexpr std::string_view type_name = "ProjectAnswer";
    static constexpr auto fields = record::fields(
        field("id", &P::id), field("path", &P::path), field("name", &P::name), field("sortOrder", &P::sortOrder),
        field("icon", &P::icon), field("createdAt", &P::createdAt), field("lastOpened", &P::lastOpened),
        field("parentProjectId", &P::parentProjectId, omit_if_absent),
        field("worktreeName", &P::worktreeName, omit_if_absent), field("status", &P::status, omit_if_absent),
        field("error", &P::error, omit_if_absent), field("projectType", &P::projectType, omit_if_absent));
};

}  // namespace kestrova::record
