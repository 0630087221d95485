/*
 * Applies the record engine's macros: the trigger request gets a reader, the other three records
 * writers.
 */
#include "claws/records.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_WRITER(kestrova::claws::ClawStatus)
KESTROVA_RECORD_READER(kestrova::claws::TriggerRequest)
KESTROVA_RECORD_WRITER(kestrova::claws::TriggerResult)
KESTROVA_RECORD_WRITER(kestrova::claws::QueuedRequest)
