/*
 * Provides the record reader for the body of the connection test.
 */
#include "routes/tunnels/requests.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_READER(kestrova::routes::tunnels::TestConnectionBody)
