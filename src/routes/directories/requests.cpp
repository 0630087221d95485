/*
 * Sets up the record readers for the two directory request bodies.
 */
#include "routes/directories/requests.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_READER(kestrova::routes::directories::CreateDirectoryRequest)
KESTROVA_RECORD_READER(kestrova::routes::directories::ValidatePathRequest)
