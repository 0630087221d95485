/*
 * Applies the record reader macro to both goal request bodies.
 */
#include "routes/goals/requests.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_READER(kestrova::routes::goals::StartGoalRequest)
KESTROVA_RECORD_READER(kestrova::routes::goals::AppendCriteriaRequest)
