/*
 * Applies the reader macro once to each request body, relying on the Schema specializations that
 * requests.hpp declares.
 */
#include "routes/acp/requests.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_READER(kestrova::routes::acp::CheckCommandRequest)
KESTROVA_RECORD_READER(kestrova::routes::acp::TestAgentRequest)
KESTROVA_RECORD_READER(kestrova::routes::acp::InstallRegistryAgentRequest)
KESTROVA_RECORD_READER(kestrova::routes::acp::SpawnAcpRequest)
KESTROVA_RECORD_READER(kestrova::routes::acp::AuthenticateAcpRequest)
