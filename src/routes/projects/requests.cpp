#include "routes/projects/requests.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_READER(kestrova::settings::CreateProjectRequest)
KESTROVA_RECORD_READER(kestrova::settings::UpdateProjectRequest)
KESTROVA_RECORD_READER(kestrova::settings::ReorderProjectsRequest)
KESTROVA_RECORD_READER(kestrova::settings::CloneRequest)
KESTROVA_RECORD_READER(kestrova::settings::CreateDirectoryRequest)
KESTROVA_RECORD_READER(kestrova::settings::ValidatePathRequest)
KESTROVA_RECORD_READER(kestrova::settings::OpenProjectFromPathRequest)
KESTROVA_RECORD_READER(kestrova::settings::SearchInPathRequest)
