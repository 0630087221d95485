/*
 * Reports on background database jobs, cancels them, streams their changes over a WebSocket and
 * sends a finished job's output file. The handlers look jobs up in a shared registry and work from
 * snapshots, so what they answer describes one moment of the job. Calls that touch the file system
 * run on the blocking pool. Whether the output exists is worked out when a job is requested or
 * listed, while the WebSocket sends the records as they come from the job. The route functions at
 * the end bind these handlers, and the backup and restore ones, to their paths.
 */
#include "routes/db/jobs_routes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "http/websocket.hpp"
#include "platform/fd.hpp"
#include "record/api.hpp"
#include "routes/db/answers.hpp"
#include "routes/with_context.hpp"
#include "util/blocking_pool.hpp"
#include "util/os_error.hpp"

namespace kestrova::routes::db {

namespace jobs = kestrova::db::jobs;

namespace {

// The buffer size of a download, so memory use does not grow with the file.
constexpr std::size_t download_piece_bytes = 64 * 1024;
constexpr std::string_view fallback_download_name = "backup.dump";

http::Response job_not_found() { return http::error(404, "job not found"); }

// Whether anything is at the job's output path; unknown without one.
Task<std::optional<bool>> output_exists(const std::optional<std::string>& output_path) {
    // Three outcomes: no path gives no value, an empty path gives false without asking the system,
    // and otherwise stat decides. Since stat follows links and its failures all give false, a
    // dangling link counts as nothing there.
    if (!output_path) co_return std::nullopt;
    if (output_path->empty()) co_return false;
    std::string path = *output_path;
    co_return co_await util::run_blocking([&]() noexcept {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0;
    });
}

// Takes its own copy of the info, so filling in the existence flag does not touch the job itself.
Task<std::string> answer_record(jobs::JobInfo info) {
    info.outputExists = co_await output_exists(info.outputPath);
    co_return jobs::serialize(info);
}

Task<void> job_ws_loop(http::WebSocket& socket, std::shared_ptr<jobs::JobRegistry> registry, std::string id) {
    auto job = jobs::get_job(*registry, id);
    if (!job) {
        const std::string not_found = record::to_json_text(JobSocketError{"error", "job not found"});
        (void)co_await socket.send_text(not_found);
        socket.drop();
        co_return;
    }
    // Subscribed before the copy is taken, so no change can fall in between.
    auto events = job->events().subscribe();
    // A change made after subscribing can be in this copy and arrive as an event as well, so a
    // client may see the same state twice but does not miss one.
    auto first = co_await job->snapshot();
    (void)co_await socket.send_text(jobs::serialize(first));
    // A job that has already ended may send no further event, so waiting for one could leave the
    // socket open. Its snapshot is then the only message.
    if (!jobs::is_final(first.status)) {
        // Ends when the event source has nothing more to give, when the client can no longer be
        // reached, or after the final state has been sent. The final test comes after the send so
        // that the client receives that state.
        for (;;) {
            auto next = co_await events.recv();
            if (!next) break;
            bool sent = co_await socket.send_text(jobs::serialize(*next));
            if (!sent) break;
            if (jobs::is_final(next->status)) break;
        }
    }
    socket.drop();
}

// Quotes, semicolons, backslashes and line breaks would end the header's value early.
std::string sanitized_download_name(std::string_view name) {
    // For example, a;b".dump becomes ab.dump. A name made up only of removed characters would be
    // empty, so the fallback takes its place.
    std::string out;
    for (char c : name)
        if (c != '\n' && c != '\r' && c != '"' && c != ';' && c != '\\') out.push_back(c);
    return out.empty() ? std::string(fallback_download_name) : out;
}

// The descriptor is shared by value, so it stays open for as long as this coroutine runs. The next
// piece is read only after the last was written, which lets one buffer serve the whole file.
Task<void> stream_file(std::shared_ptr<platform::Fd> file, http::BodyWriter& out) {
    std::string piece(download_piece_bytes, '\0');
    for (;;) {
        auto n = co_await util::run_blocking(
            [&]() noexcept { return ::read(file->get(), piece.data(), piece.size()); });
        // Zero is the end of the file and a negative value a read error. Both simply end the body,
        // since the status has been sent by then.
        if (n <= 0) co_return;
        bool sent = co_await out.write(std::string_view(piece.data(), static_cast<std::size_t>(n)));
        if (!sent) co_return;
    }
}

}  // namespace

std::string attachment_disposition(std::optional<std::string_view> file_name) {
    auto value = "attachment; filename=\"" + sanitized_download_name(file_name.value_or(fallback_download_name)) + "\"";
    // Control characters other than tab cannot stand in a header value, so a name with one is
    // replaced as a whole by the fallback. The loop uses unsigned char so that the bytes of UTF-8
    // letters, 128 and up, are not taken for negative values below 32.
    for (unsigned char c : value)
        if ((c < 32 && c != '\t') || c == 127) return "attachment; filename=\"backup.dump\"";
    return value;
}

Task<http::Response> list_jobs(const DbJobsContext& ctx, http::Request&) {
    JobListAnswer answer;
    answer.jobs = co_await jobs::list_jobs(*ctx.jobs);
    // The paths are checked one after another, so the time for a long list grows with the number
    // of jobs.
    for (auto& info : answer.jobs) info.outputExists = co_await output_exists(info.outputPath);
    co_return http::json_text(200, record::to_json_text(answer));
}

Task<http::Response> get_job(const DbJobsContext& ctx, http::Request& req) {
    auto job = jobs::get_job(*ctx.jobs, req.param("jobId").value_or(""));
    if (!job) co_return job_not_found();
    auto info = co_await job->snapshot();
    co_return http::json_text(200, co_await answer_record(std::move(info)));
}

Task<http::Response> cancel_job(const DbJobsContext& ctx, http::Request& req) {
    const std::string id(req.param("jobId").value_or(""));
    bool found = co_await jobs::cancel_job(*ctx.jobs, id);
    if (!found) co_return job_not_found();
    co_return http::empty(204);
}

Task<http::Response> job_ws(const DbJobsContext& ctx, http::Request& req) {
    // The registry pointer and the id are copied into the session because it runs after the
    // upgrade, when the request can no longer be relied on.
    auto session = [registry = ctx.jobs, id = std::string(req.param("jobId").value_or(""))](
                       http::WebSocket& socket) -> Task<void> { return job_ws_loop(socket, registry, id); };
    co_return http::websocket_upgrade(req, std::move(session));
}

Task<http::Response> download_job_output(const DbJobsContext& ctx, http::Request& req) {
    auto job = jobs::get_job(*ctx.jobs, req.param("jobId").value_or(""));
    if (!job) co_return job_not_found();
    auto info = co_await job->snapshot();
    // The checks go from the lasting to the passing: a job of the wrong kind gives 400 even while
    // running, and an unfinished or failed one gives 409. Only then does a missing path or file
    // give 404.
    if (!info.downloadable) co_return http::error(400, "job is not browser-downloadable");
    if (info.status != jobs::JobStatus::succeeded) co_return http::error(409, "job has not finished successfully");
    if (!info.outputPath) co_return http::error(404, "output path missing");
    std::string path = *info.outputPath;
    // The file is opened before the answer is built, so a failure can still become a 404. The
    // error number is returned from inside the lambda because errno belongs to the thread that
    // made the call.
    auto opened = co_await util::run_blocking([&]() noexcept -> std::expected<platform::Fd, int> {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::unexpected(errno);
        return platform::Fd(fd);
    });
    if (!opened) co_return http::error(404, "open: " + util::os_error_text(opened.error()));
    // Shared ownership lets the body's lambda and the streaming coroutine both hold the
    // descriptor, which closes when the last of them is gone.
    auto file = std::make_shared<platform::Fd>(std::move(*opened));

    http::Response answer;
    answer.status = 200;
    answer.headers.set("content-type", "application/octet-stream");
    answer.headers.set("content-disposition", attachment_disposition(info.downloadFilename));
    answer.body = http::StreamBody{std::nullopt, [file](http::BodyWriter& out) { return stream_file(file, out); }};
    co_return answer;
}

// Registers the routes that start jobs; add_db_job_routes registers those that watch and fetch
// them. Both take the same kind of context, and the jobs started here can be followed there only
// if both use one registry.
void add_db_backup_routes(http::Router& r, std::shared_ptr<const DbJobsContext> ctx) {
    const auto bind = with_context(ctx);
    r.route("/api/db/connections/{id}/backup").post(bind(start_backup));
    r.route("/api/db/connections/{id}/restore").post(bind(start_restore));
    // The dump is streamed to disk, so the upload carries no body limit.
    r.route("/api/db/connections/{id}/restore/upload")
        .post(bind(upload_and_restore), http::RouteOptions{http::BodyLimit::none()});
}

void add_db_job_routes(http::Router& r, std::shared_ptr<const DbJobsContext> ctx) {
    const auto bind = with_context(ctx);
    r.route("/api/db/jobs").get(bind(list_jobs));
    r.route("/api/db/jobs/{jobId}").get(bind(get_job)).del(bind(cancel_job));
    r.route("/api/db/jobs/{jobId}/ws").get(bind(job_ws));
    r.route("/api/db/jobs/{jobId}/download").get(bind(download_job_output));
}

}  // namespace kestrova::routes::db
