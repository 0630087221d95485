#include "routes/goals/requests.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_READER(kestrova::settings::StartGoalRequest)
KESTROVA_RECORD_READER(kestrova::settings::AppendCriteriaRequest)
