#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "http/request.hpp"
#include "http/response.hpp"

namespace kestrova::http {

// A file that is removed when its owner goes away.
class TempFile {
public:
    TempFile() = default;
    explicit TempFile(std::filesystem::path p) : path_(std::move(p)) {}
    TempFile(TempFile&& o) noexcept : path_(std::exchange(o.path_, {})) {}
    TempFile& operator=(TempFile&& o) noexcept;
    ~TempFile();
    const std::filesystem::path& path() const { return path_; }
    // Keeps the file: the caller took it over (renamed it, say).
    std::filesystem::path release() { return std::exchange(path_, {}); }

private:
    std::filesystem::path path_;
};

// The answer to a body that could not be read: its status and
// "Failed to buffer the request body: <reason>".
Response body_read_failed(const BodyReadError& error);

// Reads the whole body under the request's limit: 413 "Failed to buffer the
// request body: length limit exceeded" when it is longer.
Task<std::expected<std::string, Response>> read_body(Request& req);

// Streams the body into a new private file in `dir` (0600), honouring the limit.
Task<std::expected<TempFile, Response>> read_body_to_file(Request& req, const std::filesystem::path& dir);

}  // namespace kestrova::http
