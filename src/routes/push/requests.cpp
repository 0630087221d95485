/*
 * Provides the record readers for the subscribe and unsubscribe bodies.
 */
#include "routes/push/requests.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_READER(kestrova::routes::push::SubscribeRequest)
KESTROVA_RECORD_READER(kestrova::routes::push::UnsubscribeRequest)
