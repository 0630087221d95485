#include "db/edit/records.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_WRITER(kestrova::db::edit::EditPreview)
KESTROVA_RECORD_WRITER(kestrova::db::edit::EditResult)
