/*
 * Hands both key request bodies to the record engine's reader macro.
 */
#include "routes/auth/requests.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_READER(kestrova::settings::KeyBody)
KESTROVA_RECORD_READER(kestrova::settings::ApiKeyBody)
