#pragma once

#include "documents/docx_body.hpp"
#include "documents/docx_error.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::documents {

// A Markdown text and the web client's diagram renderings to the bytes of a
// Word document package.
std::expected<std::string, DocxError> markdown_to_docx(std::string_view markdown, std::vector<MermaidImage> images);

}  // namespace kestrova::documents
