/*
 * Invokes the record reader macro for the paged search's body.
 */
#include "routes/search/requests.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_READER(kestrova::routes::search::SearchInPathRequest)
