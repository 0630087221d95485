#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "db/error.hpp"
#include "db/jobs/backup.hpp"
#include "db/jobs/job.hpp"
#include "db/jobs/job_requests.hpp"
#include "platform/process.hpp"
#include "settings/database.hpp"

namespace kestrova::db::jobs {

using RestoreRequest = StartRestoreBody;

// Loads the dump at `inputPath` into the connection's database: psql (plain
// format, stopping at the first failing statement) or pg_restore, mariadb,
// mongorestore, or SQLite's backup API onto `filePath` once the connection's
// sessions are closed; Redis is refused. A sealed input is opened first into
// a private copy beside it, removed whatever the outcome.
Task<std::expected<void, DbError>> run_restore(const settings::DatabaseConnection& connection,
                                               const RestoreRequest& request, std::shared_ptr<CancelHandle> cancel,
                                               const EngineServices& services);

// "<label> status: exit code: N", then a line feed and the program's
// standard error (trailing white space trimmed, only its last 2000 characters).
std::string exit_failure_message(std::string_view label, const platform::ExitStatus& status,
                                 std::string_view stderr_text);

}  // namespace kestrova::db::jobs
