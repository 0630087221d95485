/*
 * Gathers the record writers for the answers of the schema routes.
 */
#include "routes/db/schema_answers.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_WRITER(kestrova::routes::db::ErLayoutResult)
KESTROVA_RECORD_WRITER(kestrova::routes::db::DdlAnswer)
KESTROVA_RECORD_WRITER(std::vector<kestrova::settings::ErNodePosition>)
