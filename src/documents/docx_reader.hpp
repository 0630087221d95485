#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "documents/docx_error.hpp"

namespace kestrova::documents {

// A Word document's body as Markdown: paragraphs, bold and italic runs,
// headings of the first three levels and tables; nothing else of the package
// is read. `part_cap` bounds the decompressed size of the body part, whose
// XML tree takes five to ten times that size again while it is read.
std::expected<std::string, DocxError> docx_to_markdown(std::string_view data, std::uint64_t part_cap = 32ull << 20);

// The Markdown prefix of a paragraph style id ("Heading1" or "heading 1" give "# ").
std::optional<std::string_view> heading_prefix(std::string_view style_id);

}  // namespace kestrova::documents
