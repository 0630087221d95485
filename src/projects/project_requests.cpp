/*
 * Invokes the record reader macro for both project request bodies.
 */
#include "projects/project_requests.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_READER(kestrova::projects::CreateProjectRequest)
KESTROVA_RECORD_READER(kestrova::projects::UpdateProjectRequest)
