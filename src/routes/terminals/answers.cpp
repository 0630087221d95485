/*
 * Sets up the record writers for the terminal routes' answers and messages.
 */
#include "routes/terminals/answers.hpp"

#include "record/engine.hpp"

// The project terminals are registered as a vector, so their list is written as one value; the
// other lines name single records.
KESTROVA_RECORD_WRITER(kestrova::routes::terminals::CreatedTerminal)
KESTROVA_RECORD_WRITER(kestrova::routes::terminals::CreatedProjectTerminal)
KESTROVA_RECORD_WRITER(std::vector<kestrova::routes::terminals::ProjectTerminal>)
KESTROVA_RECORD_WRITER(kestrova::routes::terminals::SavedImage)
KESTROVA_RECORD_WRITER(kestrova::routes::terminals::ReadyMessage)
KESTROVA_RECORD_WRITER(kestrova::routes::terminals::ExitMessage)
KESTROVA_RECORD_WRITER(kestrova::routes::terminals::CwdMessage)
KESTROVA_RECORD_WRITER(kestrova::routes::terminals::SlowStartMessage)
KESTROVA_RECORD_WRITER(kestrova::routes::terminals::UserMessage)
KESTROVA_RECORD_WRITER(kestrova::routes::terminals::ActivityMessage)
