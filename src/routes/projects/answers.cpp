/*
 * Wraps stored project records in the answer type, whose schema decides the JSON shape, and writes
 * one project or a whole list.
 */
#include "routes/projects/answers.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_WRITER(kestrova::routes::projects::ProjectAnswer)
KESTROVA_RECORD_WRITER(std::vector<kestrova::routes::projects::ProjectAnswer>)

namespace kestrova::routes::projects {

http::Response project_answer(unsigned status, settings::SettingsProject project) {
    return http::json_text(status, record::to_json_text(ProjectAnswer{std::move(project)}));
}

http::Response project_list_answer(std::vector<settings::SettingsProject> projects) {
    std::vector<ProjectAnswer> answers;
    answers.reserve(projects.size());
    // Moves each record into its wrapper, keeping the order of the list; an empty list is answered
    // as an empty array.
    for (auto& project : projects) answers.push_back(ProjectAnswer{std::move(project)});
    return http::json_text(200, record::to_json_text(answers));
}

}  // namespace kestrova::routes::projects
