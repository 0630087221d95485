/*
 * Applies KESTROVA_RECORD_READER to the two route bodies and the client socket message.
 */
#include "routes/terminals/requests.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_READER(kestrova::routes::terminals::OpenProjectFromPathRequest)
KESTROVA_RECORD_READER(kestrova::routes::terminals::CreateTerminalRequest)
KESTROVA_RECORD_READER(kestrova::routes::terminals::WsClientMessage)
