#pragma once

// multipart/form-data bodies, read part by part as they arrive: only the
// current chunk is held, so a route decides how much of a part it keeps.
// Rejections are plain text:
//   400 "Invalid `boundary` for `multipart/form-data` request"   (not multipart/form-data with a boundary)
//   400 "Error parsing `multipart/form-data` request"            (malformed or cut-off body)
//   413 "Failed to buffer the request body: length limit exceeded" (past the route's body limit)

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "http/request.hpp"
#include "http/response.hpp"
#include "util/awaitable.hpp"

namespace kestrova::http {

struct MultipartPart {
    std::string name;                      // the form field
    std::optional<std::string> file_name;  // the declared file name, as sent
    std::optional<std::string> content_type;
};

class MultipartReader {
public:
    // The request must outlive the reader.
    static std::expected<MultipartReader, Response> open(Request& req);

    // The next part's head, after skipping what is left of the current part;
    // nullopt after the last part.
    Task<std::expected<std::optional<MultipartPart>, Response>> next_part();

    // Appends up to `max` more bytes of the current part's content to `out`;
    // answers the count, 0 at the end of the part.
    Task<std::expected<std::size_t, Response>> read(std::string& out, std::size_t max);

    // The rest of the current part when it holds at most `limit` bytes; nullopt
    // (after reading `limit` + 1 bytes, no more) when it holds more.
    Task<std::expected<std::optional<std::string>, Response>> read_all(std::size_t limit);

private:
    enum class State { preamble, content, between_parts, done };

    MultipartReader(Request& req, std::string boundary);
    // Reads more of the body into buffer_; false at its end.
    Task<std::expected<bool, Response>> fill();
    Task<std::expected<std::optional<MultipartPart>, Response>> read_head();

    Request* req_;
    std::string delimiter_;  // CRLF "--" boundary
    std::string buffer_;     // unread bytes; starts with CRLF so the first delimiter looks like the others
    State state_ = State::preamble;
    std::uint64_t body_bytes_ = 0;
};

// The boundary of a multipart/form-data Content-Type, if it is one.
std::optional<std::string> multipart_boundary(std::string_view content_type);

}  // namespace kestrova::http
