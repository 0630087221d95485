#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "files/file_error.hpp"
#include "platform/fd.hpp"

// Reading and writing the content of an existing project file, in place.
namespace kestrova::files {

// A file opened for sending: read it from its start, `size` bytes.
struct RawFile {
    platform::Fd fd;
    std::uint64_t size = 0;
    std::string_view content_type;  // one of the fixed texts of the type table
};

// The largest file the text read answers whole (what an editor can sensibly hold).
constexpr std::uint64_t default_text_read_limit = 10ull << 20;

// The whole file as UTF-8 text; 400 "Path is a directory", 400 "Not a regular
// file" (a FIFO, device or socket, never waited on), 400 "File is too large"
// past `max_bytes`, 403 "Permission denied", 400 "stream did not contain valid
// UTF-8" or 400 with the system text.
std::expected<std::string, FileError> read_text_blocking(std::string_view project, std::string_view rel,
                                                         std::uint64_t max_bytes = default_text_read_limit);

// Truncates the file and writes `content` whole; never creates folders and
// never writes into anything but a regular file.
std::expected<void, FileError> write_text_blocking(std::string_view project, std::string_view rel,
                                                   std::string_view content);

// The regular file opened, with the content type of its canonical name's
// extension; the same failures as the text read, without size or text checks.
std::expected<RawFile, FileError> mime_for_path(std::string_view project, std::string_view rel);

// The text of the refusal of a file over `max_bytes`.
std::string too_large_text(std::uint64_t max_bytes);

// The content type for a file name: the table's text, else "application/octet-stream".
std::string_view content_type_for_name(std::string_view name);

// Names a browser would render as a document that can run script.
bool is_active_document_name(std::string_view name);

}  // namespace kestrova::files
