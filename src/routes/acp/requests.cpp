#include "routes/acp/requests.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_READER(kestrova::settings::CheckCommandRequest)
KESTROVA_RECORD_READER(kestrova::settings::TestAgentRequest)
KESTROVA_RECORD_READER(kestrova::settings::InstallRegistryAgentRequest)
KESTROVA_RECORD_READER(kestrova::settings::SpawnAcpRequest)
KESTROVA_RECORD_READER(kestrova::settings::AuthenticateAcpRequest)
KESTROVA_RECORD_READER(kestrova::settings::CreateSessionRequest)
KESTROVA_RECORD_READER(kestrova::settings::UpdateSessionRequest)
KESTROVA_RECORD_READER(kestrova::settings::UpdateTabOrderRequest)
KESTROVA_RECORD_READER(kestrova::settings::SpawnAuggieRequest)
