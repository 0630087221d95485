/*
 * Invokes the record writer macro for the two session answers.
 */
#include "routes/sessions/answers.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_WRITER(kestrova::routes::sessions::CreatedSession)
KESTROVA_RECORD_WRITER(kestrova::routes::sessions::SpawnedCliSession)
