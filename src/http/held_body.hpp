#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "http/request.hpp"
#include "platform/fd.hpp"
#include "util/awaitable.hpp"

namespace kestrova::http {

// A request body collected whole before it is sent on, so that it goes with
// its length (a forwarded body that came chunked): in memory up to a small
// bound, past it in an unlinked file of this server's own (0600), so that a
// long one takes disk rather than memory. It is read from any offset as often
// as needed: a request sent again sends all of it again.
class HeldBody {
public:
    struct Limits {
        std::uint64_t max_bytes = 0;
        std::size_t memory_bytes = 1024 * 1024;
        // Where the file is made; the system's temporary folder when empty.
        std::filesystem::path folder;
    };

    // Reads `source` to its end. A body past `max_bytes` fails with "length
    // limit exceeded" (400) as soon as it is known to be; a file that cannot
    // be made or written fails with why (500); a source that fails, with its
    // reason and status.
    // Nothing of a failed body is left on disk.
    static Task<std::expected<HeldBody, BodyReadError>> collect(BodySource& source, const Limits& limits);

    HeldBody() = default;
    explicit HeldBody(std::string bytes);

    std::uint64_t size() const { return size_; }
    bool in_file() const { return static_cast<bool>(file_); }
    // Appends at most `max` bytes from `offset` to `out`: their count, 0 at
    // the end; the system's reason when the file cannot be read.
    std::expected<std::size_t, std::string> read_at(std::uint64_t offset, std::string& out, std::size_t max) const;
    // Sends what a non-blocking stream socket takes of the bytes from
    // `offset` on, from the file without copying them through this process:
    // their count, or the error number (EAGAIN when the socket is full).
    std::expected<std::size_t, int> send_at(int socket, std::uint64_t offset) const;

private:
    std::expected<void, std::string> move_to_file(const std::filesystem::path& folder);
    std::expected<void, std::string> append_to_file(std::string_view bytes);

    std::string memory_;
    platform::Fd file_;
    std::uint64_t size_ = 0;
};

}  // namespace kestrova::http
