/*
 * Sets up the record reader for the kill-process request body.
 */
#include "routes/system/requests.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_READER(kestrova::routes::system::KillProcessRequest)
