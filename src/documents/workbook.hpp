#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "documents/docx_error.hpp"

// What the spreadsheet readers (XLS, XLSX, XLSB, ODS) hand to the Markdown
// conversion: the sheet names in workbook order and, per sheet, the cells that
// hold a value, already written as their table text.
namespace kestrova::documents {

struct SheetCell {
    std::uint64_t row = 0;  // from 0
    std::uint64_t column = 0;
    std::string text;
};

// Bounds that keep a small hostile workbook from taking the machine's memory:
// a conversion holds at most one part and its XML tree, one sheet's cells and
// the workbook's Markdown.
struct SpreadsheetLimits {
    // Largest decompressed size of a part that holds cells (a sheet, the shared
    // strings, an ODS document's content, an XLS workbook stream). Its XML tree
    // takes five to ten times its size again while it is read.
    std::uint64_t part_bytes = 32ull << 20;
    // Largest decompressed size of a part that lists the sheets or the
    // relationships between parts: a real one is a few kilobytes.
    std::uint64_t listing_part_bytes = 4ull << 20;
    // Most cells a sheet's table may have (its range, rows times columns), and
    // most cells a reader gathers from a sheet, repeated rows and columns expanded.
    std::uint64_t sheet_cells = 2'000'000;
    // Most bytes the texts of a sheet's gathered cells may hold: one long
    // shared string named by every cell would otherwise take memory without bound.
    std::uint64_t sheet_text_bytes = 64ull << 20;
    // Most bytes of Markdown the sheets of a workbook may make together.
    std::uint64_t markdown_bytes = 128ull << 20;
};

// The valued cells of one sheet as a reader gathers them, within the limits
// on their number and on the bytes of their texts.
class SheetCells {
public:
    explicit SheetCells(const SpreadsheetLimits& limits) : limits_(&limits) {}

    // Keeps the cell, or answers why the sheet is refused.
    std::expected<void, DocxError> add(SheetCell cell);
    std::size_t size() const { return cells_.size(); }
    const SheetCell& operator[](std::size_t index) const { return cells_[index]; }
    std::vector<SheetCell> take() { return std::move(cells_); }

private:
    const SpreadsheetLimits* limits_;
    std::vector<SheetCell> cells_;
    std::uint64_t text_bytes_ = 0;
};

class WorkbookReader {
public:
    virtual ~WorkbookReader() = default;
    // Every sheet the workbook lists, hidden ones too, in workbook order.
    virtual const std::vector<std::string>& sheet_names() const = 0;
    // The valued cells of the sheet at `index` (in any order), or the reason it cannot be read.
    virtual std::expected<std::vector<SheetCell>, DocxError> read_sheet(std::size_t index) = 0;
};

// Each reader answers nullptr when the bytes are not its format. `data` must
// outlive the reader.
std::unique_ptr<WorkbookReader> open_xls(std::string_view data, const SpreadsheetLimits& limits);
std::unique_ptr<WorkbookReader> open_xlsx(std::string_view data, const SpreadsheetLimits& limits);
std::unique_ptr<WorkbookReader> open_xlsb(std::string_view data, const SpreadsheetLimits& limits);
std::unique_ptr<WorkbookReader> open_ods(std::string_view data, const SpreadsheetLimits& limits);

// Texts of cell values.
std::string float_text(double value);
std::string bool_text(bool value);
// The name of an error value written as in a cell ("#DIV/0!" gives "Div0");
// an unknown one stays as written.
std::string error_name(std::string_view written);
// The name of an error value stored as its code in a binary workbook (0x07 gives "Div0").
std::string error_code_name(std::uint8_t code);
// The text of a packed number of a binary workbook: an integer or the high
// bits of a double, maybe to be divided by 100.
std::string rk_text(std::uint32_t rk);

// "A1"-style reference to its row and column (from 0); false when it is not one.
bool parse_cell_reference(std::string_view reference, std::uint64_t& row, std::uint64_t& column);

}  // namespace kestrova::documents
