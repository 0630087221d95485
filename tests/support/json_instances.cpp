/*
 * Defines the instantiations the header declares extern, by an empty prefix.
 */
#include "support/json_instances.hpp"

KESTROVA_JSON_INSTANCES()
