/*
 * Streams a project folder to the client as a ZIP archive that is never held whole in memory. The
 * handler first plans the archive on the blocking pool, while a failure can still be answered with
 * a proper status. Then a pool job writes the archive into a bounded channel, and the response
 * coroutine forwards each piece to the client.
 */
#include <ctime>
#include <memory>
#include <stdexcept>

#include "files/folder_zip.hpp"
#include "routes/files/answers.hpp"
#include "routes/query_params.hpp"
#include "util/blocking_pool.hpp"
#include "util/channel.hpp"

namespace kestrova::routes::files {

namespace fs = kestrova::files;

namespace {

constexpr std::size_t archive_piece_bytes = 256 * 1024;

// Shared by the writer job and the coroutine; the coroutine reads the error only once the channel
// has ended.
struct ArchiveRun {
    std::error_code error;
};

// Writes the archive on a blocking-pool thread and hands it over in pieces;
// the pieces wait in a short queue, so a slow client holds the writer back.
Task<void> send_archive(std::shared_ptr<const fs::FolderArchive> plan, http::BodyWriter& out) {
    auto [sender, receiver] = util::Channel<std::string>::create(4);
    auto run = std::make_shared<ArchiveRun>();
    auto stamp = std::time(nullptr);
    // The plan and the run are held by shared pointers because the coroutine may return while this
    // job is still writing.
    util::BlockingPool::shared().submit([plan, run, sender = std::move(sender), stamp]() noexcept {
        std::string piece;
        auto sink = [&](std::string_view bytes) {
            piece.append(bytes);
            // Small writes are gathered first: 200 KiB held plus 100 KiB new leaves as one piece
            // of 300 KiB. Returning true without sending tells the writer to go on.
            if (piece.size() < archive_piece_bytes) return true;
            return sender.blocking_send(std::exchange(piece, {}));
        };
        run->error = fs::write_folder_zip(*plan, sink, stamp);
        // Sends the last piece, which stayed below the threshold.
        if (!run->error && !piece.empty() && !sender.blocking_send(std::move(piece)))
            run->error = std::make_error_code(std::errc::broken_pipe);
    });
    for (;;) {
        auto piece = co_await receiver.recv();
        if (!piece) break;
        if (!co_await out.write(*piece)) {
            receiver.close();
            co_return;
        }
    }
    // The archive is cut short: the connection must not end as if it were whole.
    if (run->error) throw std::runtime_error("folder archive failed: " + fs::io_error_text(run->error));
}

}  // namespace

// Drops characters that could end the quoted name or the header line, so a"b;c becomes abc.zip.
std::string attachment_disposition(std::string_view name) {
    std::string kept;
    for (char c : name)
        if (c != '"' && c != '\\' && c != ';' && c != '\r' && c != '\n') kept.push_back(c);
    if (kept.empty()) kept = "download";
    std::string value = "attachment; filename=\"" + kept + ".zip\"";
    // Bytes are compared as unsigned so that those of UTF-8 letters, from 0x80 up, do not count as
    // negative and thus as control characters.
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7F) return "attachment; filename=\"download.zip\"";
    return value;
}

Task<http::Response> download_zip(const FilesContext& ctx, http::Request& req) {
    auto path = query_text(req.query, "path");
    if (!path) co_return std::move(path.error());
    std::string folder = *path && !(*path)->empty() ? **path : ".";
    auto project = co_await project_of(ctx, req);
    if (!project) co_return std::move(project.error());
    auto plan = co_await util::run_blocking([&]() noexcept { return fs::plan_folder_zip(*project, folder); });
    if (!plan) co_return error_answer(plan.error());

    auto shared_plan = std::make_shared<const fs::FolderArchive>(std::move(*plan));
    // The archive's size is not known in advance, so no length is given.
    http::Response res{200, {}, http::StreamBody{std::nullopt, [shared_plan](http::BodyWriter& out) {
                                                     return send_archive(shared_plan, out);
                                                 }}};
    res.headers.set("Content-Type", "application/zip");
    res.headers.set("Content-Disposition", attachment_disposition(shared_plan->download_name));
    co_return res;
}

}  // namespace kestrova::routes::files
