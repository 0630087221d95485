/*
 * Expands the engine's reader macro for the records the tests read, and its writer macro for Rule,
 * Gadget and Counted.
 */
#include "test_records.hpp"

#include "record/engine.hpp"

using namespace kestrova::record::testing;

KESTROVA_RECORD_READER(Rule)
KESTROVA_RECORD_WRITER(Rule)
KESTROVA_RECORD_READER(Gadget)
KESTROVA_RECORD_WRITER(Gadget)
KESTROVA_RECORD_READER(Update)
KESTROVA_RECORD_READER(Single)
KESTROVA_RECORD_READER(Counted)
KESTROVA_RECORD_WRITER(Counted)
KESTROVA_RECORD_READER(std::vector<Rule>)
