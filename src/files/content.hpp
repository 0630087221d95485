#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "files/file_error.hpp"

// Reading and writing the content of an existing project file, in place.
namespace kestrova::files {

struct RawFile {
    std::string bytes;
    std::string_view content_type;  // one of the fixed texts of the type table
};

// The whole file as UTF-8 text; 400 "Path is a directory", 403 "Permission
// denied", 400 "stream did not contain valid UTF-8" or 400 with the system text.
std::expected<std::string, FileError> read_text_blocking(std::string_view project, std::string_view rel);

// Truncates the file and writes `content` whole; never creates folders.
std::expected<void, FileError> write_text_blocking(std::string_view project, std::string_view rel,
                                                   std::string_view content);

// The whole file with the content type of its canonical name's extension.
std::expected<RawFile, FileError> mime_for_path(std::string_view project, std::string_view rel);

// The content type for a file name: the table's text, else "application/octet-stream".
std::string_view content_type_for_name(std::string_view name);

// Names a browser would render as a document that can run script.
bool is_active_document_name(std::string_view name);

}  // namespace kestrova::files
