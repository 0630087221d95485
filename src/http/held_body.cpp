/*
 * Gathers a body from its source in memory and, once that outgrows its bound, moves it whole to an
 * unnamed file, to which later reads are appended in larger batches. From then on `memory_` stays
 * empty, and whether `file_` is open decides where `send_at` and `read_at` take their bytes. Both
 * work from an explicit offset and change nothing in the body, so progress is the caller's to
 * track.
 */
#include "http/held_body.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "platform/signals.hpp"
#include "platform/temp_folder.hpp"
#include "util/os_error.hpp"

namespace kestrova::http {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t collect_read_bytes = 256 * 1024;
// Reads are gathered into writes of this size once the body is in its file.
constexpr std::size_t file_write_bytes = 512 * 1024;

fs::path folder_or_temporary(const fs::path& folder) { return folder.empty() ? platform::temporary_folder() : folder; }

// A file with no name, which no one else can open and which goes with its
// descriptor. A file system without unnamed files gets a named one, made
// exclusively and removed at once.
platform::Fd unnamed_file(const fs::path& folder) {
    platform::Fd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    // EISDIR comes from kernels that do not know O_TMPFILE and see a directory opened for writing.
    if (fd || (errno != EOPNOTSUPP && errno != EISDIR)) return fd;
    std::string pattern = (folder / ".body-XXXXXX").string();
    fd.reset(::mkostemp(pattern.data(), O_CLOEXEC));
    // `mkostemp` has put the name it chose into `pattern`, so this removes that very file.
    if (fd) ::unlink(pattern.c_str());
    return fd;
}

std::string storage_failure(int errnum) { return "cannot store the body: " + util::os_error_text(errnum); }

}  // namespace

// The size is read from `memory_`, which is declared first, because `bytes` has been moved from by
// then.
HeldBody::HeldBody(std::string bytes) : memory_(std::move(bytes)), size_(memory_.size()) {}

Task<std::expected<HeldBody, BodyReadError>> HeldBody::collect(BodySource& source, const Limits& limits) {
    HeldBody held;
    std::string pending;  // read since the last write to the file
    for (;;) {
        std::string& into = held.file_ ? pending : held.memory_;
        // One byte past the limit tells a body that passes it.
        const std::uint64_t room = limits.max_bytes + 1 - std::min(held.size_, limits.max_bytes);
        // With a limit of 10 and 10 bytes held, this asks for 1: getting it makes 11 and fails
        // below, getting 0 ends the body.
        auto got = co_await source.read(into,
                                        static_cast<std::size_t>(std::min<std::uint64_t>(collect_read_bytes, room)));
        if (!got) co_return std::unexpected(std::move(got.error()));
        held.size_ += *got;
        if (held.size_ > limits.max_bytes) co_return std::unexpected(BodyReadError{400, "length limit exceeded"});
        const bool ended = *got == 0;
        std::expected<void, std::string> stored;
        // A body of exactly `memory_bytes` stays in memory; one byte more moves all of it.
        if (!held.file_ && held.memory_.size() > limits.memory_bytes)
            stored = held.move_to_file(folder_or_temporary(limits.folder));
        else if (held.file_ && (pending.size() >= file_write_bytes || ended)) {
            // The pass that meets the end also comes here, so a remainder below the batch size is
            // not lost.
            stored = held.append_to_file(pending);
            pending.clear();
        }
        if (!stored) co_return std::unexpected(BodyReadError{500, std::move(stored.error())});
        if (ended) co_return held;
    }
}

std::expected<void, std::string> HeldBody::move_to_file(const fs::path& folder) {
    file_ = unnamed_file(folder);
    if (!file_) return std::unexpected(storage_failure(errno));
    auto written = append_to_file(memory_);
    memory_ = std::string();
    return written;
}

std::expected<void, std::string> HeldBody::append_to_file(std::string_view bytes) {
    // Cleared so that an older error is not reported for this write; EIO stands in when none was
    // set.
    errno = 0;
    if (!platform::write_all(file_.get(), bytes)) return std::unexpected(storage_failure(errno ? errno : EIO));
    return {};
}

std::expected<std::size_t, int> HeldBody::send_at(int socket, std::uint64_t offset) const {
    // A send to a service that has gone must fail, not end the process.
    static std::once_flag ignore_sigpipe;
    // `send` can suppress the signal by a flag, `sendfile` has none, so it is ignored for the
    // whole process.
    std::call_once(ignore_sigpipe, platform::ignore_broken_pipe_signal);
    const auto left = static_cast<std::size_t>(size_ - std::min(offset, size_));
    if (left == 0) return 0;
    for (;;) {
        // A fresh copy for each try: `sendfile` advances `at` and leaves the file's own position
        // alone.
        auto at = static_cast<off_t>(offset);
        const ssize_t sent = file_ ? ::sendfile(socket, file_.get(), &at, left)
                                   : ::send(socket, memory_.data() + offset, left, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) return static_cast<std::size_t>(sent);
        if (errno != EINTR) return std::unexpected(errno);
    }
}

std::expected<std::size_t, std::string> HeldBody::read_at(std::uint64_t offset, std::string& out,
                                                          std::size_t max) const {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(max, size_ - std::min(offset, size_)));
    if (!file_) {
        out.append(memory_, static_cast<std::size_t>(offset), n);
        return n;
    }
    const std::size_t start = out.size();
    out.resize_and_overwrite(start + n, [](char*, std::size_t size) { return size; });
    for (std::size_t done = 0; done < n;) {
        const ssize_t got = ::pread(file_.get(), out.data() + start + done, n - done,
                                    static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        // Zero here means the file is shorter than `size_`; `pread` sets no errno for that, so it
        // is reported as EIO.
        if (got <= 0) {
            out.resize(start);
            return std::unexpected("cannot read the stored body: " + util::os_error_text(got < 0 ? errno : EIO));
        }
        done += static_cast<std::size_t>(got);
    }
    return n;
}

}  // namespace kestrova::http
