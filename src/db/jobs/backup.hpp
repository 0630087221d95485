#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "db/client_tools/resolve.hpp"
#include "db/error.hpp"
#include "db/jobs/job.hpp"
#include "db/jobs/job_requests.hpp"
#include "settings/database.hpp"

namespace kestrova::db {
class SecretStore;
}

namespace kestrova::db::jobs {

// The backup request as the route hands it over, `outputPath` holding the final path.
using BackupOptions = StartBackupBody;

// What the engines need of the rest of the server.
struct EngineServices {
    std::shared_ptr<const SecretStore> secrets;
    client_tools::ToolSources tools;
    // Ends the open sessions of a connection (before its SQLite file is replaced).
    std::function<Task<void>(std::string connection_id)> close_sessions;
};

// Writes one backup of `connection` into the output path: the vendor's dump
// program for PostgreSQL, MySQL/MariaDB and MongoDB, VACUUM INTO for SQLite,
// a snapshot and its manifest for Redis; sealed under the passphrase when one
// is given. The connection's host and port are dialled as they stand (a
// tunnelled connection comes with its tunnel's local end). Answers the output
// path. A file this run created is removed when the run fails.
Task<std::expected<std::string, DbError>> run_backup(const settings::DatabaseConnection& connection,
                                                     const BackupOptions& options, std::shared_ptr<CancelHandle> cancel,
                                                     const EngineServices& services);

}  // namespace kestrova::db::jobs
