/*
 * Offers the bytes to each workbook reader in turn and renders the sheets of the first that
 * accepts them as Markdown pipe tables. The cells of a sheet are sorted, their bounding range is
 * measured, and the grid is written in one pass over rows and cells together. The Markdown size is
 * summed across sheets, so the byte limit holds for the whole workbook, and an error in one sheet
 * discards the entire result.
 */
#include "documents/spreadsheet.hpp"

#include <algorithm>

namespace kestrova::documents {

// A bare pipe would end the cell and a line break the row. A CR LF pair counts as one break, while
// a lone CR or LF gives one each.
std::string table_cell_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '|') {
            out += "\\|";
        } else if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += "<br>";
        } else {
            out += c;
        }
    }
    return out;
}

std::expected<std::string, DocxError> sheet_table(std::vector<SheetCell> cells, const SpreadsheetLimits& limits,
                                                  std::uint64_t markdown_before) {
    if (cells.empty()) return std::string();
    // The sort must be stable: cells at the same place keep their input order, which lets the
    // later one win below.
    std::stable_sort(cells.begin(), cells.end(), [](const SheetCell& a, const SheetCell& b) {
        return a.row != b.row ? a.row < b.row : a.column < b.column;
    });
    // After the sort the rows can be read off both ends, but the columns need a scan. Cells at row
    // 2, column 3 and row 4, column 1 give a range of 3 by 3.
    std::uint64_t first_column = cells.front().column;
    std::uint64_t last_column = first_column;
    for (const SheetCell& cell : cells) {
        first_column = std::min(first_column, cell.column);
        last_column = std::max(last_column, cell.column);
    }
    const std::uint64_t first_row = cells.front().row;
    const std::uint64_t height = cells.back().row - first_row + 1;
    const std::uint64_t width = last_column - first_column + 1;
    const std::uint64_t max_cells = limits.sheet_cells;
    // What earlier sheets have left of the limit: 100 with 70 used leaves 30. The min keeps the
    // unsigned subtraction from wrapping.
    const std::uint64_t max_bytes = limits.markdown_bytes - std::min(limits.markdown_bytes, markdown_before);
    const DocxError too_long = DocxError::plain("the workbook's Markdown passes " +
                                                std::to_string(limits.markdown_bytes) + " bytes");
    // Divides because height times width could overflow: with a limit of 100 and a width of 30,
    // three rows pass and four do not. Testing before the loop matters, since gaps are written out
    // too.
    if (width > max_cells || height > max_cells / width) {
        return std::unexpected(DocxError::plain("sheet range of " + std::to_string(height) + " rows and " +
                                                std::to_string(width) + " columns is too large"));
    }

    std::string out;
    auto next = cells.begin();
    // Visits rows without cells as well and writes them blank, so the rows keep their distances.
    for (std::uint64_t row = first_row; row < first_row + height; ++row) {
        out += "|";
        std::uint64_t column = first_column;
        for (; next != cells.end() && next->row == row; ++next) {
            // A later cell at the same place replaces the earlier one.
            if (next + 1 != cells.end() && next[1].row == row && next[1].column == next->column) continue;
            // Fills the gap up to the cell, so a cell two columns further on is preceded by two
            // blank ones.
            for (; column < next->column; ++column) out += "  |";
            out += ' ';
            out += table_cell_text(next->text);
            out += " |";
            ++column;
            if (out.size() > max_bytes) return std::unexpected(too_long);
        }
        for (; column <= last_column; ++column) out += "  |";
        out += '\n';
        // A pipe table needs a delimiter row under its header, so the first used row serves as the
        // header.
        if (row == first_row) {
            out += '|';
            for (std::uint64_t i = 0; i < width; ++i) out += " --- |";
            out += '\n';
        }
        if (out.size() > max_bytes) return std::unexpected(too_long);
    }
    return out;
}

std::expected<std::vector<SheetMarkdown>, DocxError> spreadsheet_to_markdown(std::string_view data,
                                                                             const SpreadsheetLimits& limits) {
    // A null result only means that the next reader is tried; why a reader declined is not
    // reported.
    std::unique_ptr<WorkbookReader> workbook = open_xls(data, limits);
    if (!workbook) workbook = open_xlsx(data, limits);
    if (!workbook) workbook = open_xlsb(data, limits);
    if (!workbook) workbook = open_ods(data, limits);
    if (!workbook) return std::unexpected(DocxError{DocxError::Kind::spreadsheet, "Cannot detect file format"});

    std::vector<SheetMarkdown> sheets;
    std::uint64_t markdown = 0;
    const std::vector<std::string>& names = workbook->sheet_names();
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto cells = workbook->read_sheet(i);
        if (!cells) return std::unexpected(std::move(cells.error()));
        auto table = sheet_table(std::move(*cells), limits, markdown);
        if (!table) return std::unexpected(std::move(table.error()));
        markdown += table->size();
        // A sheet without cells keeps its entry, with empty Markdown.
        sheets.push_back({names[i], std::move(*table)});
    }
    return sheets;
}

}  // namespace kestrova::documents
