/*
 * Provides the record readers for the two bodies the header declares.
 */
#include "routes/projects/requests.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_READER(kestrova::routes::projects::ReorderProjectsRequest)
KESTROVA_RECORD_READER(kestrova::routes::projects::CloneRequest)
