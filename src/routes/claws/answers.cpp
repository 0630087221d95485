/*
 * Hands the claw answers to the record engine's writer macro, among them whole lists that are sent
 * as bare JSON arrays. RecordsAnswer appears once for each record type, because each instance of
 * the template is a type of its own.
 */
#include "routes/claws/answers.hpp"

#include "claws/history_reader.hpp"
#include "record/engine.hpp"

KESTROVA_RECORD_WRITER(std::vector<kestrova::routes::claws::ClawListEntry>)
KESTROVA_RECORD_WRITER(kestrova::routes::claws::RecordsAnswer<kestrova::routes::claws::ClawQueueRecord>)
KESTROVA_RECORD_WRITER(kestrova::routes::claws::RecordsAnswer<kestrova::routes::claws::ClawScheduleRecord>)
KESTROVA_RECORD_WRITER(kestrova::routes::claws::RecordsAnswer<kestrova::routes::claws::ClawHistoryRecord>)
KESTROVA_RECORD_WRITER(kestrova::routes::claws::TriggeredAnswer)
KESTROVA_RECORD_WRITER(kestrova::routes::claws::HistoryRecordAnswer)
KESTROVA_RECORD_WRITER(std::vector<kestrova::routes::claws::BulkActionResult>)
KESTROVA_RECORD_WRITER(std::vector<kestrova::claws::QueuedRequest>)
KESTROVA_RECORD_WRITER(std::vector<kestrova::claws::HistoryEntry>)
