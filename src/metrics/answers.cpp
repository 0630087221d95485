/*
 * Applies the record writer macro to the two top-level answer types.
 */
#include "metrics/answers.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_WRITER(kestrova::metrics::SystemMetrics)
KESTROVA_RECORD_WRITER(kestrova::metrics::ProcessList)
