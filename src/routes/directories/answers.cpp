/*
 * Sets up the record writer for HomeFolder, which home_directory() answers with.
 */
#include "routes/directories/answers.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_WRITER(kestrova::routes::directories::HomeFolder)
