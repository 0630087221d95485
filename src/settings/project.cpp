/*
 * Provides readers and writers for the project and session records, plus readers for whole lists
 * of them.
 */
#include "settings/project.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_READER(kestrova::settings::SettingsProject)
KESTROVA_RECORD_WRITER(kestrova::settings::SettingsProject)
KESTROVA_RECORD_READER(kestrova::settings::SettingsSession)
KESTROVA_RECORD_WRITER(kestrova::settings::SettingsSession)
KESTROVA_RECORD_READER(std::vector<kestrova::settings::SettingsProject>)
KESTROVA_RECORD_READER(std::vector<kestrova::settings::SettingsSession>)
