#include "telegram/requests.hpp"

#include <nlohmann/json.hpp>

#include "record/engine.hpp"

KESTROVA_RECORD_WRITER(kestrova::telegram::GetMeRequest)
KESTROVA_RECORD_WRITER(kestrova::telegram::GetUpdatesRequest)
KESTROVA_RECORD_WRITER(kestrova::telegram::SendMessageRequest)
KESTROVA_RECORD_WRITER(kestrova::telegram::AnswerCallbackQueryRequest)
// Parameters built as a document, for calls whose shape is not fixed here.
KESTROVA_RECORD_WRITER(nlohmann::ordered_json)
