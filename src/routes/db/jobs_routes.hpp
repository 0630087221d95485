#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "db/jobs/backup.hpp"
#include "db/jobs/job.hpp"
#include "db/manager.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router.hpp"
#include "util/awaitable.hpp"

namespace kestrova::settings {
class SettingsHandle;
struct DatabaseConnection;
}  // namespace kestrova::settings

// Backups and restores of saved database connections as jobs, and the job
// routes: list, read, cancel, follow over a WebSocket, download a backup.
namespace kestrova::routes::db {

struct DbJobsContext {
    std::shared_ptr<settings::SettingsHandle> settings;
    std::shared_ptr<kestrova::db::jobs::JobRegistry> jobs;
    kestrova::db::jobs::EngineServices engine;
    // Brings up a tunnelled connection's SSH tunnel; none without one.
    kestrova::db::DbManagerOptions::TunnelOpener open_tunnel;
    // Where downloadable backups and uploaded dumps are kept.
    std::filesystem::path backups_dir;
    std::filesystem::path restores_dir;
};

// A copy of the saved connection with this id (exact match), taken under the settings read lock.
Task<std::optional<settings::DatabaseConnection>> find_connection(const DbJobsContext& ctx, std::string_view id);

Task<http::Response> start_backup(const DbJobsContext& ctx, http::Request& req);
Task<http::Response> start_restore(const DbJobsContext& ctx, http::Request& req);
Task<http::Response> upload_and_restore(const DbJobsContext& ctx, http::Request& req);
Task<http::Response> list_jobs(const DbJobsContext& ctx, http::Request& req);
Task<http::Response> get_job(const DbJobsContext& ctx, http::Request& req);
Task<http::Response> cancel_job(const DbJobsContext& ctx, http::Request& req);
Task<http::Response> job_ws(const DbJobsContext& ctx, http::Request& req);
Task<http::Response> download_job_output(const DbJobsContext& ctx, http::Request& req);

// The name a downloadable backup is offered under: the connection's name with
// every character but ASCII letters, digits, "-" and "_" as "-" ("backup"
// when empty), the UTC time and the extension.
std::string backup_download_name(std::string_view connection_name, std::string_view extension, std::int64_t unix_time);
// The Content-Disposition of a download.
std::string attachment_disposition(std::optional<std::string_view> file_name);
// The stored extension of an uploaded dump, from the part's file name.
std::string upload_extension(std::optional<std::string_view> file_name);

// POST backup, restore and restore/upload of one connection.
void add_db_backup_routes(http::Router& router, std::shared_ptr<const DbJobsContext> ctx);
// GET /api/db/jobs, GET and DELETE /api/db/jobs/{jobId}, its ws and download.
void add_db_job_routes(http::Router& router, std::shared_ptr<const DbJobsContext> ctx);

}  // namespace kestrova::routes::db
