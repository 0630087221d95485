/*
 * Defines the record writer for InstallStarted, as its Schema describes it.
 */
#include "routes/cli/answers.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_WRITER(kestrova::routes::cli::InstallStarted)
