#include "routes/system/requests.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_READER(kestrova::settings::KillProcessRequest)
KESTROVA_RECORD_READER(kestrova::settings::SubscribeRequest)
KESTROVA_RECORD_READER(kestrova::settings::UnsubscribeRequest)
