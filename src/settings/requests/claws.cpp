/*
 * Applies the record engine's reader macro to five request types; none of them gets a writer here.
 */
#include "settings/requests/claws.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_READER(kestrova::settings::TriggerRequest)
KESTROVA_RECORD_READER(kestrova::settings::BulkActionRequest)
KESTROVA_RECORD_READER(kestrova::settings::TestConnectionRequest)
KESTROVA_RECORD_READER(kestrova::settings::FetchChatsRequest)
KESTROVA_RECORD_READER(kestrova::settings::TelegramDraftRequest)
