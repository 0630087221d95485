/*
 * Instantiates the JSON reader and writer of CliToolsConfig from its schema.
 */
#include "settings/cli_tools.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_READER(kestrova::settings::CliToolsConfig)
KESTROVA_RECORD_WRITER(kestrova::settings::CliToolsConfig)
