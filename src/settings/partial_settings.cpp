#include "settings/partial_settings.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_READER(kestrova::settings::PartialAppSettings)
KESTROVA_RECORD_READER(kestrova::settings::PartialGoalAgentConfig)
