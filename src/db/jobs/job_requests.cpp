/*
 * Expands the record reader macro once for each request body.
 */
#include "db/jobs/job_requests.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_READER(kestrova::db::jobs::StartBackupBody)
KESTROVA_RECORD_READER(kestrova::db::jobs::StartRestoreBody)
