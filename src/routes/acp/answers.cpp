/*
 * Invokes the record-writer macro for the answer types in one place, so that handlers need only
 * record/api.hpp. Answers that are lists are named as vectors, not by their element.
 */
#include "routes/acp/answers.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_WRITER(std::vector<kestrova::routes::acp::AcpAgent>)
KESTROVA_RECORD_WRITER(kestrova::routes::acp::CommandLookup)
KESTROVA_RECORD_WRITER(kestrova::routes::acp::InstalledRegistryAgent)
KESTROVA_RECORD_WRITER(std::vector<kestrova::routes::acp::StoredAcpSession>)
KESTROVA_RECORD_WRITER(kestrova::routes::acp::SpawnLoginRequired)
KESTROVA_RECORD_WRITER(kestrova::routes::acp::SpawnFailed)
KESTROVA_RECORD_WRITER(kestrova::routes::acp::LoginFailed)
KESTROVA_RECORD_WRITER(kestrova::routes::acp::ConnectionStatus)
