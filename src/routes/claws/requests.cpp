/*
 * Provides the record readers for the trigger and bulk action bodies.
 */
#include "routes/claws/requests.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_READER(kestrova::settings::TriggerRequest)
KESTROVA_RECORD_READER(kestrova::settings::BulkActionRequest)
