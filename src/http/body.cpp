/*
 * Takes a request body from its source into a string or a new file, and turns each failure into
 * the response to send. Both readers refuse a declared length over the limit before reading, then
 * count what really arrives, since a body may declare no length. A request without a body gives an
 * empty string or an empty file. A TempFile owns the file from its creation, so an early return
 * deletes it.
 */
#include "http/body.hpp"

#include <fcntl.h>

#include <random>

#include "platform/fd.hpp"

namespace kestrova::http {

namespace {

constexpr std::size_t disk_write_bytes = 512 * 1024;

Response length_limit_exceeded() { return text(413, "Failed to buffer the request body: length limit exceeded"); }

// The name only has to be unlikely to repeat: O_EXCL in read_body_to_file decides whether it is
// free.
std::string random_name() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string name = ".upload-";
    for (int i = 0; i < 16; ++i) name.push_back(digits[rng() % 36]);
    return name;
}

}  // namespace

Response body_read_failed(const BodyReadError& error) {
    return text(error.status, "Failed to buffer the request body: " + error.reason);
}

TempFile& TempFile::operator=(TempFile&& o) noexcept {
    // Assigning to itself must not delete the file it still owns. The error_code overload keeps a
    // failed removal from throwing out of a noexcept function.
    if (this != &o) {
        if (!path_.empty()) {
            std::error_code ec;
            std::filesystem::remove(path_, ec);
        }
        path_ = std::exchange(o.path_, {});
    }
    return *this;
}

TempFile::~TempFile() {
    if (!path_.empty()) {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
}

Task<std::expected<std::string, Response>> read_body(Request& req) {
    std::string out;
    if (!req.body) co_return out;
    const auto& limit = req.body_limit;
    if (!limit.unlimited && req.body->content_length && *req.body->content_length > limit.bytes)
        co_return std::unexpected(length_limit_exceeded());
    if (req.body->content_length) out.reserve(static_cast<std::size_t>(*req.body->content_length));
    for (;;) {
        // Leaves room for one byte past the limit, to tell a body that just fits from a longer
        // one: with a limit of 10 and 10 bytes held, room is 1, and one more byte makes 11 and the
        // 413.
        std::size_t room = limit.unlimited ? (1u << 20) : limit.bytes + 1 - std::min(out.size(), limit.bytes + 1);
        if (room == 0) co_return std::unexpected(length_limit_exceeded());
        auto n = co_await req.body->read(out, std::min<std::size_t>(room, 1u << 20));
        if (!n) co_return std::unexpected(body_read_failed(n.error()));
        if (*n == 0) break;
        if (!limit.unlimited && out.size() > limit.bytes) co_return std::unexpected(length_limit_exceeded());
    }
    co_return out;
}

Task<std::expected<TempFile, Response>> read_body_to_file(Request& req, const std::filesystem::path& dir) {
    TempFile file;
    platform::Fd fd;
    // An open that fails, on a taken name or otherwise, is tried again under a new name.
    for (int attempt = 0; attempt < 8 && !fd; ++attempt) {
        auto candidate = dir / random_name();
        fd.reset(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (fd) file = TempFile(candidate);
    }
    if (!fd) co_return std::unexpected(error(500, "Failed to create a temporary file"));

    if (!req.body) co_return file;
    const auto& limit = req.body_limit;
    if (!limit.unlimited && req.body->content_length && *req.body->content_length > limit.bytes)
        co_return std::unexpected(length_limit_exceeded());
    std::uint64_t total = 0;
    std::string chunk;
    chunk.reserve(disk_write_bytes);
    for (bool ended = false; !ended;) {
        // Gathers reads into large writes; only this piece is held, never the body.
        chunk.clear();
        while (chunk.size() < disk_write_bytes) {
            auto n = co_await req.body->read(chunk, disk_write_bytes - chunk.size());
            if (!n) co_return std::unexpected(body_read_failed(n.error()));
            if (*n == 0) {
                ended = true;
                break;
            }
            total += *n;
            // Checked before the chunk is written, so the file never grows past the limit.
            if (!limit.unlimited && total > limit.bytes) co_return std::unexpected(length_limit_exceeded());
        }
        if (!platform::write_all(fd.get(), chunk))
            co_return std::unexpected(error(500, "Failed to write the request body"));
    }
    co_return file;
}

}  // namespace kestrova::http
