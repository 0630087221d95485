/*
 * Invokes the record reader macro for the create, tab-order and spawn bodies.
 */
#include "routes/sessions/requests.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_READER(kestrova::routes::sessions::CreateSessionRequest)
KESTROVA_RECORD_READER(kestrova::routes::sessions::UpdateTabOrderRequest)
KESTROVA_RECORD_READER(kestrova::routes::sessions::SpawnAuggieRequest)
