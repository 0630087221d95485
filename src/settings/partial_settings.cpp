/*
 * Provides readers, and no writers, for the two settings-update records.
 */
#include "settings/partial_settings.hpp"

#include "record/engine.hpp"
#include "settings/goal_map_codec.hpp"

KESTROVA_RECORD_READER(kestrova::settings::PartialAppSettings)
KESTROVA_RECORD_READER(kestrova::settings::PartialGoalAgentConfig)
