/*
 * Applies the record writer macro to both health answers.
 */
#include "routes/health/answers.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_WRITER(kestrova::routes::health::Health)
KESTROVA_RECORD_WRITER(kestrova::routes::health::TerminalDiagnostics)
