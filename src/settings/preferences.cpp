/*
 * Provides a JSON reader and a JSON writer for each of the three preference records declared in
 * the matching header.
 */
#include "settings/preferences.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_READER(kestrova::settings::EditorSettings)
KESTROVA_RECORD_WRITER(kestrova::settings::EditorSettings)
KESTROVA_RECORD_READER(kestrova::settings::TerminalDisplaySettings)
KESTROVA_RECORD_WRITER(kestrova::settings::TerminalDisplaySettings)
KESTROVA_RECORD_READER(kestrova::settings::LayoutPreset)
KESTROVA_RECORD_WRITER(kestrova::settings::LayoutPreset)
