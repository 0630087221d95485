#include "routes/terminals/requests.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_READER(kestrova::settings::CreateTerminalRequest)
KESTROVA_RECORD_READER(kestrova::settings::WsClientMessage)
