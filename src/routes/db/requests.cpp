/*
 * Gathers the record readers of the request bodies and of the WebSocket message in one source
 * file. Each works from the type's schema in the header, so a new body needs a schema there and a
 * line here.
 */
#include "routes/db/requests.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_READER(kestrova::routes::db::CreateConnectionRequest)
KESTROVA_RECORD_READER(kestrova::routes::db::UpdateConnectionRequest)
KESTROVA_RECORD_READER(kestrova::routes::db::ParseUrlRequest)
KESTROVA_RECORD_READER(kestrova::routes::db::ExecuteRequest)
KESTROVA_RECORD_READER(kestrova::routes::db::EditBody)
KESTROVA_RECORD_READER(kestrova::routes::db::ClientMsg)
KESTROVA_RECORD_READER(kestrova::routes::db::PatchErLayoutBody)
KESTROVA_RECORD_READER(kestrova::routes::db::ImportApplyBody)
KESTROVA_RECORD_READER(kestrova::routes::db::AddFavoriteBody)
KESTROVA_RECORD_READER(kestrova::routes::db::KillSessionBody)
KESTROVA_RECORD_READER(kestrova::routes::db::InstallBody)
