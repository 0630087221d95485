#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "documents/docx_error.hpp"
#include "documents/workbook.hpp"

namespace kestrova::documents {

struct SheetMarkdown {
    std::string name;  // as the workbook gives it
    std::string markdown;
};

// A workbook's bytes (XLS, XLSX, XLSB or ODS, found from the content) to one
// Markdown pipe table per sheet, in workbook order.
std::expected<std::vector<SheetMarkdown>, DocxError> spreadsheet_to_markdown(std::string_view data,
                                                                             const SpreadsheetLimits& limits = {});

// One sheet's table: the rectangle from the top-most to the bottom-most valued
// row and the left-most to the right-most valued column, its first row the
// header; empty when no cell holds a value. The error when the rectangle has
// more than the limits' sheet cells, or when the table would take the
// workbook's Markdown (`markdown_before` bytes made by the earlier sheets)
// past its limit.
std::expected<std::string, DocxError> sheet_table(std::vector<SheetCell> cells, const SpreadsheetLimits& limits,
                                                  std::uint64_t markdown_before = 0);

// A cell's text made safe inside a pipe table: "|" escaped, line breaks as <br>.
std::string table_cell_text(std::string_view text);

}  // namespace kestrova::documents
