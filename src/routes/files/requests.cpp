/*
 * Applies the record reader macro to the four request bodies whose schemas requests.hpp defines.
 */
#include "routes/files/requests.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_READER(kestrova::routes::files::WriteFileBody)
KESTROVA_RECORD_READER(kestrova::routes::files::RenameBody)
KESTROVA_RECORD_READER(kestrova::routes::files::CopyMoveBody)
KESTROVA_RECORD_READER(kestrova::routes::files::CreateBody)
