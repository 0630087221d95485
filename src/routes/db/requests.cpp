#include "routes/db/requests.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_READER(kestrova::settings::TestDraftRequest)
KESTROVA_RECORD_READER(kestrova::settings::CreateConnectionRequest)
KESTROVA_RECORD_READER(kestrova::settings::UpdateConnectionRequest)
KESTROVA_RECORD_WRITER(kestrova::settings::ConnectionList)
KESTROVA_RECORD_READER(kestrova::settings::ParseUrlRequest)
KESTROVA_RECORD_READER(kestrova::settings::ExecuteRequest)
KESTROVA_RECORD_READER(kestrova::settings::EditBody)
KESTROVA_RECORD_READER(kestrova::settings::ClientMsg)
KESTROVA_RECORD_READER(kestrova::settings::PatchErLayoutBody)
KESTROVA_RECORD_READER(kestrova::settings::ImportApplyBody)
KESTROVA_RECORD_WRITER(kestrova::settings::DiscoveredSource)
KESTROVA_RECORD_READER(kestrova::settings::AddFavoriteBody)
KESTROVA_RECORD_READER(kestrova::settings::FavoriteEntry)
KESTROVA_RECORD_WRITER(kestrova::settings::FavoriteEntry)
KESTROVA_RECORD_READER(kestrova::settings::KillSessionBody)
KESTROVA_RECORD_READER(kestrova::settings::StartBackupBody)
KESTROVA_RECORD_READER(kestrova::settings::StartRestoreBody)
KESTROVA_RECORD_READER(kestrova::settings::InstallBody)
KESTROVA_RECORD_READER(kestrova::settings::TestConnectionBody)
