/*
 * Invokes the record writer macro for both session descriptions declared in the header.
 */
#include "acp_manager/session_info.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_WRITER(kestrova::acp_manager::AuthenticatedSession)
KESTROVA_RECORD_WRITER(kestrova::acp_manager::AcpSessionInfo)
