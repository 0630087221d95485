/*
 * Starts database backups and restores as background jobs and answers 202 with the job's id while
 * the work goes on. Each route looks up the saved connection first, creates the job only once the
 * request may proceed, marks it running and then spawns a detached task that owns copies of what
 * it needs. That task opens the SSH tunnel if there is one, runs the engine's backup or restore
 * and records the outcome through finish_job. A route that fails after creating its job must
 * finish that job itself, which is what fail_started_job is for.
 */
#include "routes/db/jobs_routes.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <ctime>

#include "db/jobs/job_requests.hpp"
#include "db/jobs/private_files.hpp"
#include "db/jobs/restore.hpp"
#include "http/json_body.hpp"
#include "http/multipart.hpp"
#include "platform/config_dir.hpp"
#include "record/api.hpp"
#include "routes/db/answers.hpp"
#include "settings/app_settings.hpp"
#include "settings/handle.hpp"
#include "util/blocking_pool.hpp"
#include "util/os_error.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8.hpp"

namespace kestrova::routes::db {

namespace fs = std::filesystem;
namespace jobs = kestrova::db::jobs;
using kestrova::db::DbError;
using settings::DatabaseConnection;
using settings::DbDriver;

namespace {

// An uploaded dump is copied to disk in pieces of up to 262144 bytes, so its size is not bounded
// by memory.
constexpr std::size_t upload_chunk_bytes = 256 * 1024;
constexpr std::size_t form_field_limit = 64 * 1024;

http::Response connection_not_found() { return http::error(404, "connection not found"); }

// The extension follows the dump's content: a mongo backup with format "gzip" and a passphrase
// gives "archive.gz.enc". An absent format compares unequal to any text, so postgres without one
// gets "dump".
std::string backup_extension(DbDriver driver, const std::optional<std::string>& format, bool sealed) {
    std::string ext;
    switch (driver) {
    case DbDriver::postgres: ext = format == "plain" ? "sql" : "dump"; break;
    case DbDriver::mongo: ext = format == "gzip" ? "archive.gz" : "archive"; break;
    case DbDriver::mysql:
    case DbDriver::mariadb:
    case DbDriver::sqlite: ext = "sql"; break;
    case DbDriver::redis: ext = "json"; break;
    }
    if (sealed) ext += ".enc";
    return ext;
}

// The mode the connection works under: its own or the default, raised to
// strict for production connections.
settings::DatabaseSafeMode effective_safe_mode(const settings::AppSettings& doc, const DatabaseConnection& c) {
    auto mode = c.safeMode.value_or(doc.databaseSafeModeDefault);
    if (c.environment) {
        // The environment is compared in lower case, so "PROD" and "Production" both count. A
        // connection that is already read-only keeps that mode instead of being moved to strict.
        std::string env;
        for (char ch : *c.environment) env.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
        if ((env == "production" || env == "prod") && mode != settings::DatabaseSafeMode::read_only)
            mode = settings::DatabaseSafeMode::strict;
    }
    return mode;
}

// Restores replace data, which read-only and strict connections never allow.
Task<std::optional<http::Response>> refuse_restore(const DbJobsContext& ctx, const DatabaseConnection& c) {
    auto doc = co_await ctx.settings->read();
    auto mode = effective_safe_mode(*doc, c);
    // An empty optional means the restore may go ahead; otherwise the caller sends the returned
    // answer as it is.
    if (mode != settings::DatabaseSafeMode::read_only && mode != settings::DatabaseSafeMode::strict)
        co_return std::nullopt;
    auto refusal = DbError::safe_mode("connection is in " + std::string(settings::safe_mode_text(mode)) +
                                      " Safe Mode; restore is blocked");
    co_return http::error(static_cast<unsigned>(refusal.http_status()), refusal.display());
}

// A tunnelled connection is dialled at its tunnel's local end; the lease keeps the tunnel up.
Task<std::expected<std::shared_ptr<void>, DbError>> route_through_tunnel(
    const kestrova::db::DbManagerOptions::TunnelOpener& open_tunnel, DatabaseConnection& connection) {
    // Without a tunnel the result is a null pointer inside a successful expected, so callers test
    // the expected and not the pointer.
    if (!connection.sshTunnel) co_return std::shared_ptr<void>{};
    if (!open_tunnel) co_return std::unexpected(DbError::ssh_tunnel("SSH tunnels are not available"));
    auto lease = co_await open_tunnel(connection);
    if (!lease) co_return std::unexpected(lease.error());
    if (!*lease) co_return std::unexpected(DbError::ssh_tunnel("the connection's tunnel did not open"));
    // The caller's connection is changed in place. Callers therefore pass their own copy and dial
    // only after this returns.
    connection.host = (*lease)->local.host;
    connection.port = (*lease)->local.port;
    // The lease itself ends here, and only its tunnel pointer is handed on. The caller has to hold
    // that pointer for as long as it uses the connection.
    co_return (*lease)->tunnel;
}

// The body of a backup's detached task. Parameters are taken by value because the request and its
// locals may be gone while this runs. Either path ends in finish_job, so a tunnel that fails to
// open also leaves the job with an outcome.
Task<void> run_backup_job(std::shared_ptr<jobs::Job> job, DatabaseConnection connection, jobs::BackupOptions options,
                          jobs::EngineServices services, kestrova::db::DbManagerOptions::TunnelOpener open_tunnel) {
    // Held until the coroutine ends, which keeps the tunnel up for the whole of run_backup.
    auto tunnel = co_await route_through_tunnel(open_tunnel, connection);
    if (!tunnel) {
        std::expected<std::string, DbError> failure(std::unexpect, tunnel.error());
        co_await jobs::finish_job(*job, std::move(failure));
        co_return;
    }
    auto result = co_await jobs::run_backup(connection, options, job->cancel_handle(), services);
    co_await jobs::finish_job(*job, std::move(result));
}

// The restore counterpart of run_backup_job. The upload path is set only when the dump came with
// the request, and this task then owns the file and deletes it; a dump named by the client's own
// path is left in place.
Task<void> run_restore_job(std::shared_ptr<jobs::Job> job, DatabaseConnection connection, jobs::RestoreRequest request,
                           std::optional<fs::path> upload, jobs::EngineServices services,
                           kestrova::db::DbManagerOptions::TunnelOpener open_tunnel) {
    // Starts as a success with an empty string, since a restore has no output path to report. Only
    // a tunnel or restore error replaces it.
    std::expected<std::string, DbError> outcome;
    auto tunnel = co_await route_through_tunnel(open_tunnel, connection);
    if (!tunnel) {
        outcome = std::unexpected(tunnel.error());
    } else {
        auto restored = co_await jobs::run_restore(connection, request, job->cancel_handle(), services);
        if (!restored) outcome = std::unexpected(restored.error());
    }
    // The upload is removed after success and failure alike, and before the job is finished, so a
    // job seen as finished no longer has its dump on disk.
    if (upload) co_await util::run_blocking([&]() noexcept { jobs::remove_quietly(*upload); });
    co_await jobs::finish_job(*job, std::move(outcome));
}

// Marks a job whose route failed after creating it, so that it does not stay pending.
Task<http::Response> fail_started_job(jobs::Job& job, unsigned status, std::string text) {
    // The text is copied here because the HTTP answer below carries the same message as the job.
    std::expected<std::string, DbError> failure(std::unexpect, DbError::driver(text));
    co_await jobs::finish_job(job, std::move(failure));
    co_return http::error(status, text);
}

// Directory creation can block on the disk, so it runs on the blocking pool. The reference capture
// holds because this frame stays suspended until the call is done.
Task<std::expected<void, std::error_code>> make_private_dir(const fs::path& dir) {
    co_return co_await util::run_blocking([&]() noexcept { return platform::create_private_dir(dir); });
}

std::string error_text(const http::Response& answer) { return std::string(answer.body_text()); }

}  // namespace

Task<std::optional<DatabaseConnection>> find_connection(const DbJobsContext& ctx, std::string_view id) {
    auto doc = co_await ctx.settings->read();
    for (const auto& connection : doc->databaseConnections)
        if (connection.id == id) co_return connection;
    co_return std::nullopt;
}

// The name "My DB" with extension "sql" at time 0 gives "My-DB-19700101-000000.sql".
std::string backup_download_name(std::string_view connection_name, std::string_view extension, std::int64_t unix_time) {
    std::string name;
    for (std::size_t i = 0; i < connection_name.size();) {
        unsigned char c = static_cast<unsigned char>(connection_name[i]);
        // The lead byte tells how many bytes a UTF-8 character takes, so a character such as "é"
        // (two bytes) becomes one "-" and not two. A stray continuation byte counts as one.
        std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        name.push_back(std::isalnum(c) || c == '-' || c == '_' ? static_cast<char>(c) : '-');
        // Capped at what is left, so a character cut off at the end of the name cannot move the
        // index past it.
        i += std::min(length, connection_name.size() - i);
    }
    if (name.empty()) name = "backup";
    std::time_t t = static_cast<std::time_t>(unix_time);
    std::tm utc{};
    // The reentrant form fills a local struct, where plain gmtime would share one static buffer
    // between threads.
    gmtime_r(&t, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    return name + "-" + stamp + "." + std::string(extension);
}

// Only the text after the last dot of the last path component is used: "a/db.tar.gz" gives "gz".
// No file name, no dot, or only a leading dot as in ".sql" gives "dump".
std::string upload_extension(std::optional<std::string_view> file_name) {
    if (!file_name) return "dump";
    std::string_view name = *file_name;
    if (auto slash = name.find_last_of('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return "dump";
    auto ext = name.substr(dot + 1);
    // One character outside this set discards the whole extension, so what the client sends cannot
    // add a path separator to the stored file's name.
    for (char c : ext)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return "dump";
    return std::string(ext);
}

Task<http::Response> start_backup(const DbJobsContext& ctx, http::Request& req) {
    const std::string id(req.param("id").value_or(""));
    auto body = co_await http::json_body<kestrova::db::jobs::StartBackupBody>(req);
    if (!body) co_return std::move(body.error());
    auto connection = co_await find_connection(ctx, id);
    if (!connection) co_return connection_not_found();
    // Created only after the body and the connection have been checked, so a bad request leaves no
    // job behind.
    auto [job_id, job] = jobs::create_job(*ctx.jobs, jobs::JobKind::backup, id);

    jobs::BackupOptions options = std::move(*body);
    std::optional<std::string> download_name;
    // A blank output path asks for a downloadable backup: the file goes into backups_dir under the
    // job's id, and the friendlier download name is kept apart from it. With a path given,
    // download_name stays empty and the job is not downloadable.
    if (text::trim_white_space(options.outputPath).empty()) {
        auto ext = backup_extension(connection->driver, options.format, options.encryptionPassphrase.has_value());
        // The job exists by now, so this failure has to go through fail_started_job or the job
        // would stay pending.
        if (auto made = co_await make_private_dir(ctx.backups_dir); !made)
            co_return co_await fail_started_job(*job, 500, "temp dir: " + util::os_error_text(made.error().value()));
        options.outputPath = utf8::to_lossy((ctx.backups_dir / (job_id + "." + ext)).string());
        download_name = backup_download_name(connection->name, ext, jobs::unix_seconds_now());
    }
    {
        // Status and output details change under one lock, so a reader of the job sees them
        // together. The block releases the lock before the task starts, which needs the job for
        // itself.
        auto info = co_await job->lock();
        info->status = jobs::JobStatus::running;
        info->outputPath = options.outputPath;
        info->downloadable = download_name.has_value();
        info->downloadFilename = download_name;
    }
    auto task = run_backup_job(job, std::move(*connection), std::move(options), ctx.engine, ctx.open_tunnel);
    // Detached: nobody awaits the task, and its outcome reaches clients only through the job.
    asio::co_spawn(co_await asio::this_coro::executor, std::move(task), asio::detached);
    co_return http::json_text(202, record::to_json_text(JobStartedAnswer{std::move(job_id)}));
}

Task<http::Response> start_restore(const DbJobsContext& ctx, http::Request& req) {
    const std::string id(req.param("id").value_or(""));
    auto body = co_await http::json_body<kestrova::db::jobs::StartRestoreBody>(req);
    if (!body) co_return std::move(body.error());
    auto connection = co_await find_connection(ctx, id);
    if (!connection) co_return connection_not_found();
    // Checked before create_job, so a blocked restore is answered without a job being recorded.
    if (auto refused = co_await refuse_restore(ctx, *connection)) co_return std::move(*refused);
    auto [job_id, job] = jobs::create_job(*ctx.jobs, jobs::JobKind::restore, id);
    // Marked before the task is spawned. Done afterwards, it could overwrite the outcome of a
    // restore that had already finished.
    co_await jobs::mark_running(*job);
    auto task = run_restore_job(job, std::move(*connection), std::move(*body), std::nullopt, ctx.engine,
                                ctx.open_tunnel);
    asio::co_spawn(co_await asio::this_coro::executor, std::move(task), asio::detached);
    co_return http::json_text(202, record::to_json_text(JobStartedAnswer{std::move(job_id)}));
}

// The connection and its safe mode are checked before any part is read, so a refused restore does
// not store the dump. The job is created before the upload because its id names the stored file;
// errors from then on must end the job too.
Task<http::Response> upload_and_restore(const DbJobsContext& ctx, http::Request& req) {
    const std::string id(req.param("id").value_or(""));
    auto reader = http::MultipartReader::open(req);
    if (!reader) co_return std::move(reader.error());
    auto connection = co_await find_connection(ctx, id);
    if (!connection) co_return connection_not_found();
    if (auto refused = co_await refuse_restore(ctx, *connection)) co_return std::move(*refused);
    auto [job_id, job] = jobs::create_job(*ctx.jobs, jobs::JobKind::restore, id);
    if (auto made = co_await make_private_dir(ctx.restores_dir); !made)
        co_return co_await fail_started_job(*job, 500, "temp dir: " + util::os_error_text(made.error().value()));

    jobs::RestoreRequest request;
    std::optional<fs::path> stored;
    // Whatever was stored goes again when the request fails.
    auto fail = [&](unsigned status, std::string text) -> Task<http::Response> {
        if (stored) co_await util::run_blocking([&]() noexcept { jobs::remove_quietly(*stored); });
        co_return co_await fail_started_job(*job, status, std::move(text));
    };
    for (;;) {
        auto part = co_await reader->next_part();
        if (!part) co_return co_await fail(400, "multipart: " + error_text(part.error()));
        if (!*part) break;
        const auto& name = (*part)->name;
        // These fields may come before or after the file, because the restore starts only when the
        // last part has been read.
        if (name == "decryptionPassphrase" || name == "format") {
            auto value = co_await reader->read_all(form_field_limit);
            if (!value || !*value || (*value)->empty()) continue;
            (name == "format" ? request.format : request.decryptionPassphrase) = std::move(**value);
            continue;
        }
        if (name != "file") continue;
        auto path = ctx.restores_dir / (job_id + "." + upload_extension((*part)->file_name));
        auto opened = co_await util::run_blocking([&]() noexcept { return jobs::open_private_file(path, true); });
        if (!opened) co_return co_await fail(500, "create temp: " + util::os_error_text(opened.error().value()));
        // Set only once the file is open, so a failed open leaves nothing for fail to remove while
        // later errors delete the partial dump.
        stored = path;
        platform::Fd file = std::move(*opened);
        std::string chunk;
        for (;;) {
            chunk.clear();
            auto n = co_await reader->read(chunk, upload_chunk_bytes);
            if (!n) co_return co_await fail(400, "chunk: " + error_text(n.error()));
            if (*n == 0) break;
            auto written = co_await util::run_blocking(
                [&]() noexcept { return platform::write_all(file.get(), chunk) ? 0 : errno; });
            if (written != 0) co_return co_await fail(500, "write: " + util::os_error_text(written));
        }
        auto flushed = co_await util::run_blocking([&]() noexcept { return ::fsync(file.get()) == 0 ? 0 : errno; });
        // fsync gives EINVAL for files that do not support syncing, which is no reason to reject
        // the upload. Other errors are.
        if (flushed != 0 && flushed != EINVAL) co_return co_await fail(500, "flush: " + util::os_error_text(flushed));
    }
    if (!stored) co_return co_await fail(400, "missing 'file' field");
    request.inputPath = utf8::to_lossy(stored->string());
    co_await jobs::mark_running(*job);
    // Passing the stored path hands the file over: from here the task deletes it, and fail must
    // not be used any more.
    auto task = run_restore_job(job, std::move(*connection), std::move(request), stored, ctx.engine, ctx.open_tunnel);
    asio::co_spawn(co_await asio::this_coro::executor, std::move(task), asio::detached);
    co_return http::json_text(202, record::to_json_text(JobStartedAnswer{std::move(job_id)}));
}

}  // namespace kestrova::routes::db
