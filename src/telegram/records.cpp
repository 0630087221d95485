/*
 * Instantiates the JSON code here once: writers for what the server answers, readers for the
 * bodies it receives.
 */
#include "telegram/records.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_WRITER(kestrova::telegram::TelegramChatInfo)
KESTROVA_RECORD_WRITER(kestrova::telegram::TelegramTestResult)
KESTROVA_RECORD_READER(kestrova::telegram::TestConnectionRequest)
KESTROVA_RECORD_READER(kestrova::telegram::FetchChatsRequest)
KESTROVA_RECORD_READER(kestrova::telegram::TelegramDraftRequest)
