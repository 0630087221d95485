/*
 * Reads OpenDocument spreadsheets. open_ods checks the package's type, parses content.xml and
 * returns a workbook that owns the parsed tree; the constructor collects the sheets, and their
 * rows are walked only when read_sheet is called. One row counter is passed by reference through
 * nested row groups, so positions run on across them. The first refusal from SheetCells is kept in
 * a shared error slot, which stops the walk and becomes the result.
 */
#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <optional>

#include "documents/package_parts.hpp"
#include "documents/workbook.hpp"
#include "documents/xml_text.hpp"
#include "documents/zip_archive.hpp"

namespace kestrova::documents {
namespace {

// A missing attribute gives an empty view. The view points into the document and is valid only as
// long as that lives.
std::string_view attr(pugi::xml_node node, const char* name) { return node.attribute(name).value(); }

// An absent, zero or non-numeric count is taken as 1, so a cell or row always moves the position
// on by at least one place.
std::uint64_t repeat_count(pugi::xml_node node, const char* name) {
    const pugi::xml_attribute repeated = node.attribute(name);
    const unsigned long long count = repeated ? repeated.as_ullong() : 1;
    return count == 0 ? 1 : count;
}

// The text of a paragraph's content: spans and links inline, <text:s> as its
// count of spaces, tabs and line breaks as themselves; annotations left out.
// Nesting deeper than `max_depth` is left out rather than followed.
constexpr int max_depth = 64;

void append_inline_text(pugi::xml_node node, std::string& out, int depth = 0) {
    if (depth > max_depth) return;
    for (pugi::xml_node child : node.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            out += child.value();
            continue;
        }
        const std::string_view name = child.name();
        if (name == "text:s") {
            // Without text:c the element is one space, and with a count of 3 it is three. The cap
            // bounds what a single element can add, whatever count it states.
            out.append(std::min<std::uint64_t>(repeat_count(child, "text:c"), 65536), ' ');
        } else if (name == "text:tab") {
            out += '\t';
        } else if (name == "text:line-break") {
            out += '\n';
        } else if (name != "office:annotation" && name != "office:annotation-end") {
            append_inline_text(child, out, depth + 1);
        }
    }
}

std::string paragraphs_text(pugi::xml_node cell) {
    std::string text;
    // A flag rather than a test for empty text, so that an empty first paragraph still counts: ""
    // followed by "a" gives a newline and then "a".
    bool first = true;
    for (pugi::xml_node child : cell.children()) {
        if (std::string_view(child.name()) != "text:p" && std::string_view(child.name()) != "text:h") continue;
        if (!first) text += '\n';
        first = false;
        append_inline_text(child, text);
    }
    return text;
}

// The cell's text, or nothing when it holds no value.
std::optional<std::string> cell_text(pugi::xml_node cell) {
    const std::string_view type = attr(cell, "office:value-type");
    // Tested before office:value-type, because a cell marked as an error can carry an ordinary
    // type there and would then be read as a plain value.
    if (attr(cell, "calcext:value-type") == "error") return error_name(paragraphs_text(cell));
    if (type.empty()) return std::nullopt;
    if (type == "float" || type == "percentage" || type == "currency") {
        const std::string_view value = attr(cell, "office:value");
        double number = 0;
        // from_chars ignores the locale, so the decimal point is always ".". A value that does not
        // parse leaves the number at 0.
        std::from_chars(value.data(), value.data() + value.size(), number);
        return float_text(number);
    }
    // Dates and times are passed on in the file's own notation, such as "PT01H30M00S", not as the
    // sheet displays them.
    if (type == "date") return std::string(attr(cell, "office:date-value"));
    if (type == "time") return std::string(attr(cell, "office:time-value"));
    if (type == "boolean") return bool_text(attr(cell, "office:boolean-value") == "true");
    // The attribute takes precedence over the displayed paragraphs. If it is present but empty,
    // the cell still counts as holding a value, namely an empty text.
    if (const pugi::xml_attribute value = cell.attribute("office:string-value")) return std::string(value.value());
    return paragraphs_text(cell);
}

// Owns the document that the node handles in tables_ refer to. The constructor moves the document
// in before it collects them, and fills tables_ and names_ together, so one index serves both.
class OdsWorkbook final : public WorkbookReader {
public:
    OdsWorkbook(pugi::xml_document content, const SpreadsheetLimits& limits)
        : content_(std::move(content)), limits_(limits) {
        // pugixml gives a null node for a missing child, so a document without this path opens as
        // a workbook with no sheets.
        const pugi::xml_node spreadsheet = content_.document_element().child("office:body").child("office:spreadsheet");
        for (pugi::xml_node table : spreadsheet.children("table:table")) {
            tables_.push_back(table);
            names_.emplace_back(attr(table, "table:name"));
        }
    }

    const std::vector<std::string>& sheet_names() const override { return names_; }

    std::expected<std::vector<SheetCell>, DocxError> read_sheet(std::size_t index) override {
        SheetCells cells(limits_);
        std::uint64_t row = 0;
        std::optional<DocxError> error;
        // The index is not checked here; it must be below the size of sheet_names().
        read_rows(tables_[index], cells, row, error);
        if (error) return std::unexpected(std::move(*error));
        return cells.take();
    }

private:
    // Rows may sit in groups and header blocks at any depth.
    void read_rows(pugi::xml_node parent, SheetCells& cells, std::uint64_t& row, std::optional<DocxError>& error,
                   int depth = 0) const {
        if (depth > max_depth) return;
        for (pugi::xml_node child : parent.children()) {
            if (error) return;
            const std::string_view name = child.name();
            if (name == "table:table-row") {
                read_row(child, cells, row, error);
            } else if (name == "table:table-row-group" || name == "table:table-header-rows" ||
                       name == "table:table-rows") {
                read_rows(child, cells, row, error, depth + 1);
            }
        }
    }

    // Repeated rows and cells are expanded only where they hold values, until
    // the sheet's limits refuse more; a run of empty ones only moves the
    // position on.
    void read_row(pugi::xml_node row_node, SheetCells& cells, std::uint64_t& row,
                  std::optional<DocxError>& error) const {
        const std::uint64_t rows = repeat_count(row_node, "table:number-rows-repeated");
        const std::size_t first = cells.size();
        auto keep = [&](SheetCell cell) {
            // A refused cell records its error and returns false, and the callers return at once.
            // This is what ends the expansion of a very large repeat count.
            auto added = cells.add(std::move(cell));
            if (!added) error = std::move(added.error());
            return added.has_value();
        };
        std::uint64_t column = 0;
        for (pugi::xml_node cell : row_node.children()) {
            const std::string_view name = cell.name();
            // Covered cells, those hidden under a merged one, still take up their columns and must
            // be counted.
            if (name != "table:table-cell" && name != "table:covered-table-cell") continue;
            const std::uint64_t columns = repeat_count(cell, "table:number-columns-repeated");
            if (auto text = cell_text(cell)) {
                // A cell at column 2 repeated three times fills columns 2, 3 and 4, and the next
                // cell starts at 5.
                for (std::uint64_t i = 0; i < columns; ++i)
                    if (!keep({row, column + i, *text})) return;
            }
            column += columns;
        }
        // Counted once, before copying, because the copies below make the list grow.
        const std::size_t in_row = cells.size() - first;
        // Starts at 1, as the row itself is already stored: row 4 repeated three times adds copies
        // at 5 and 6, and the next row is 7. A row without values skips the loop, however often it
        // repeats.
        for (std::uint64_t r = 1; in_row > 0 && r < rows; ++r) {
            for (std::size_t i = first; i < first + in_row; ++i) {
                SheetCell copy = cells[i];
                copy.row = row + r;
                if (!keep(std::move(copy))) return;
            }
        }
        // Stays at the maximum instead of wrapping round to rows already used.
        row = rows > UINT64_MAX - row ? UINT64_MAX : row + rows;
    }

    pugi::xml_document content_;
    SpreadsheetLimits limits_;
    std::vector<pugi::xml_node> tables_;
    std::vector<std::string> names_;
};

}  // namespace

// Returns nullptr for whatever keeps the data from being read as this format, including a missing,
// oversized or malformed content.xml, so the caller can report the format as unknown.
std::unique_ptr<WorkbookReader> open_ods(std::string_view data, const SpreadsheetLimits& limits) {
    auto archive = ZipArchive::open(data);
    if (!archive) return nullptr;
    auto mimetype = archive->read("mimetype", 256);
    // A prefix test, so the template type, which adds "-template", is accepted too.
    if (!mimetype || !mimetype->starts_with("application/vnd.oasis.opendocument.spreadsheet")) return nullptr;
    auto xml = archive->read("content.xml", limits.part_bytes);
    if (!xml) return nullptr;
    pugi::xml_document content;
    // load_buffer parses a copy of its own, so the tree outlives the xml string.
    if (!content.load_buffer(xml->data(), xml->size(), xml_text_options, pugi::encoding_utf8)) return nullptr;
    return std::make_unique<OdsWorkbook>(std::move(content), limits);
}

}  // namespace kestrova::documents
