#include "routes/files/requests.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_READER(kestrova::settings::WriteFileBody)
KESTROVA_RECORD_READER(kestrova::settings::RenameBody)
KESTROVA_RECORD_READER(kestrova::settings::CopyMoveBody)
KESTROVA_RECORD_READER(kestrova::settings::CreateBody)
