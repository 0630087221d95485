#pragma once

#include "documents/docx_body.hpp"
#include "documents/docx_error.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::documents {

// The extension test of an export: the last component's extension, lower-cased, is "md".
bool is_markdown_path(std::string_view path);

// The download name: the path's stem, or "document", and ".docx".
std::string download_name(std::string_view path);

// A Content-Disposition value for `name`: quotes, backslashes and control
// characters are dropped from the plain form, which keeps ASCII only; the
// UTF-8 name travels percent-encoded in filename*.
std::string attachment_disposition(std::string_view name);

// Blocking: the project's Markdown file at `path` as DOCX bytes.
std::expected<std::string, DocxError> export_markdown_file(std::string_view project, std::string_view path,
                                                           std::vector<MermaidImage> images);

}  // namespace kestrova::documents
