/*
 * Invokes the record writer macro for DiscoveredSource, the outermost type of a discovery answer.
 */
#include "db/import/discovered.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_WRITER(kestrova::db::import::DiscoveredSource)
