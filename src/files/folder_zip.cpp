/*
 * Packs a project folder into a ZIP in two steps: a plan lists the regular files, then helper
 * threads read and deflate them ahead while the calling thread writes the entries in plan order. A
 * file has one slot, which a helper fills and the writer empties. One mutex and one condition
 * variable guard the slots and the two counters that keep the helpers within a window of the
 * writer. Files are opened again after planning, so one may have vanished by then and is skipped.
 */
#include "files/folder_zip.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "files/project_walk.hpp"
#include "files/regular_file.hpp"
#include "files/resolve.hpp"
#include "platform/fd.hpp"
#include "util/utf8.hpp"

namespace kestrova::files {

namespace fs = std::filesystem;

std::expected<FolderArchive, FileError> plan_folder_zip(std::string_view project, std::string_view folder) {
    auto resolved = resolve_existing_path(project, folder);
    if (!resolved) return std::unexpected(resolved.error());
    struct stat st {};
    if (::stat(resolved->target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::unexpected(FileError{400, "Path is not a directory"});

    FolderArchive plan;
    auto last = resolved->target.filename();
    plan.download_name = last.empty() ? "project" : utf8::to_lossy(last.native());
    walk_project(resolved->target, WalkOptions{true, true}, [&](const WalkEntry& e) {
        // Folders get no entry of their own, so an empty one does not show in the archive; a name
        // that is not valid UTF-8 is left out.
        if (e.is_dir || !utf8::is_valid(e.rel)) return;
        fs::path file = e.full;
        if (e.is_link) {
            // A link is packed as the file it leads to, but never from outside the project.
            std::error_code ec;
            // Fails for a dangling link or a loop of links, which leaves the link out.
            file = fs::canonical(e.full, ec);
            if (ec || !is_within(file, resolved->root)) return;
        }
        struct stat target {};
        // A link to a folder inside the project gets past the check above and is dropped here, so
        // nothing is packed through it.
        if (::stat(file.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) return;
        std::string name(e.rel);
        std::replace(name.begin(), name.end(), '\\', '/');
        plan.files.push_back({std::move(name), std::move(file)});
    });
    if (plan.files.empty()) return std::unexpected(FileError{404, "Folder is empty or contains only ignored files"});
    return plan;
}

namespace {

// Files up to this size are read and deflated whole by the helper threads;
// larger ones are deflated while they are written, so memory stays bounded.
constexpr std::uint64_t whole_file_bytes = 8u << 20;

// A planned file opened again; it may have been removed or replaced meanwhile.
std::expected<platform::Fd, std::error_code> open_planned(const ArchiveFile& f) {
    return open_regular_file(f.file, O_RDONLY | O_NOFOLLOW);
}

// Removed, or replaced by something that is no file to pack: left out, as if never planned.
bool is_gone(const std::error_code& ec) {
    return ec == std::errc::no_such_file_or_directory || ec == not_regular_file();
}

// What a helper hands to the writer for one file. At most one of `vanished`, `streamed` and
// `error` applies; with none of them, `deflated` and `size` describe the whole content.
struct Prepared {
    bool ready = false;
    bool vanished = false;
    bool streamed = false;  // too large: the writer deflates it itself
    std::error_code error;
    Deflated deflated;
    std::uint64_t size = 0;
    std::uint32_t mode = 0644;
};

Prepared prepare(const ArchiveFile& f) {
    Prepared p;
    auto opened = open_planned(f);
    if (!opened) {
        p.vanished = is_gone(opened.error());
        if (!p.vanished) p.error = opened.error();
        return p;
    }
    auto& fd = *opened;
    struct stat st {};
    ::fstat(fd.get(), &st);
    p.mode = static_cast<std::uint32_t>(st.st_mode & 0777);
    // Nothing is read here: write_streamed opens the file again when its turn comes.
    if (static_cast<std::uint64_t>(st.st_size) > whole_file_bytes) {
        p.streamed = true;
        return p;
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            p.error = {errno, std::system_category()};
            return p;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    // The count of bytes read, not st_size, so that the entry's size fits its data even when the
    // file grew or shrank after fstat.
    p.size = bytes.size();
    p.deflated = deflate_whole(bytes);
    return p;
}

std::error_code write_streamed(ZipWriter& writer, const ArchiveFile& f) {
    auto opened = open_planned(f);
    // A vanished file counts as success, so the writer goes on with the next one.
    if (!opened) return is_gone(opened.error()) ? std::error_code{} : opened.error();
    auto& fd = *opened;
    struct stat st {};
    ::fstat(fd.get(), &st);
    return writer.add_file(f.entry_name, fd.get(), static_cast<std::uint64_t>(st.st_size),
                           static_cast<std::uint32_t>(st.st_mode & 0777));
}

}  // namespace

std::error_code write_folder_zip(const FolderArchive& plan, const ZipWriter::Sink& sink, std::time_t stamp) {
    ZipWriter writer(sink, stamp);
    const std::size_t count = plan.files.size();
    // hardware_concurrency may return 0 when it does not know; the clamp then gives one helper.
    const std::size_t helpers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    const std::size_t window = helpers * 2;  // files prepared ahead of the writer at most

    std::vector<Prepared> slots(count);
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t next = 0, written = 0;
    bool stop = false;
    auto helper = [&] {
        for (;;) {
            std::size_t i;
            {
                std::unique_lock lock(mutex);
                // With 4 helpers the window is 8: index 8 has to wait until `written` is 1. This
                // limits how many deflated files are held in memory when the sink is slow.
                changed.wait(lock, [&] { return stop || next >= count || next < written + window; });
                if (stop || next >= count) return;
                i = next++;
            }
            // Runs without the lock, so that helpers work in parallel and the writer is not held
            // up.
            Prepared p = prepare(plan.files[i]);
            std::lock_guard lock(mutex);
            slots[i] = std::move(p);
            slots[i].ready = true;
            changed.notify_all();
        }
    };
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < helpers; ++t) threads.emplace_back(helper);

    std::error_code result;
    for (std::size_t i = 0; i < count && !result; ++i) {
        Prepared p;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return slots[i].ready; });
            // Moved out of the slot, so the deflated data is freed at the end of this round and
            // not with the whole vector.
            p = std::move(slots[i]);
        }
        const auto& f = plan.files[i];
        if (p.error)
            result = p.error;
        else if (p.streamed)
            result = write_streamed(writer, f);
        else if (!p.vanished)
            result = writer.add_deflated(f.entry_name, p.deflated.crc, p.size, p.deflated.data, p.mode);
        std::lock_guard lock(mutex);
        // Advances for vanished and streamed files too, since the window would otherwise stop
        // moving.
        written = i + 1;
        changed.notify_all();
    }
    {
        std::lock_guard lock(mutex);
        // After an error, helpers may still be waiting for the window to move; this wakes them to
        // return. A busy one finishes its file first.
        stop = true;
        changed.notify_all();
    }
    // Destroying a jthread joins it, so `stop` has to be set before this.
    threads.clear();
    if (result) return result;
    return writer.finish();
}

}  // namespace kestrova::files
