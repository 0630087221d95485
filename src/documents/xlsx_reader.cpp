/*
 * Turns the worksheets of an XLSX package held in memory into lists of text cells. open_xlsx opens
 * the archive and runs XlsxWorkbook::open, which pairs each sheet name with the archive part that
 * holds its cells but does not read the worksheets. read_sheet then inflates and parses one
 * worksheet per call, passing it through sheet_cells for positions and cell_text for values.
 * Shared strings are loaded by the first read_sheet that gets that far and are kept for later
 * calls.
 */
#include <pugixml.hpp>

#include <charconv>

#include "documents/package_parts.hpp"
#include "documents/workbook.hpp"
#include "documents/xml_text.hpp"
#include "documents/zip_archive.hpp"

namespace kestrova::documents {
namespace {

// The encoding is fixed to UTF-8, so pugixml does no detection. load_buffer parses a private copy,
// so `xml` may go away while `doc` is still in use. `error` is written only on failure.
bool load(pugi::xml_document& doc, const std::string& xml, std::string* error = nullptr) {
    const pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size(), xml_text_options,
                                                          pugi::encoding_utf8);
    if (!parsed && error) *error = parsed.description();
    return static_cast<bool>(parsed);
}

// Gives the first match, or a null node when there is none. pugixml answers calls on a null node
// with empty ranges and empty text, so callers can chain lookups without testing each step.
pugi::xml_node child_named(pugi::xml_node parent, std::string_view name) {
    for (pugi::xml_node child : parent.children()) {
        if (local_name(child.name()) == name) return child;
    }
    return {};
}

// A missing attribute comes back null and its value() is the empty string; a caller that must tell
// absent from empty tests the attribute itself.
pugi::xml_attribute attribute_named(pugi::xml_node node, std::string_view name) {
    for (pugi::xml_attribute attr : node.attributes()) {
        if (local_name(attr.name()) == name) return attr;
    }
    return {};
}

// The text of a string item: its <t>, or its runs' <t>s; phonetic runs left out.
std::string string_item_text(pugi::xml_node item) {
    std::string text;
    for (pugi::xml_node child : item.children()) {
        // Runs are joined in document order with nothing between them: runs holding "Hel" and "lo"
        // give "Hello".
        const std::string_view name = local_name(child.name());
        if (name == "t") {
            text += child.text().get();
        } else if (name == "r") {
            text += child_named(child, "t").text().get();
        }
    }
    return text;
}

class XlsxWorkbook final : public WorkbookReader {
public:
    XlsxWorkbook(ZipArchive archive, const SpreadsheetLimits& limits) : archive_(std::move(archive)), limits_(limits) {}

    bool open() {
        auto workbook_xml = archive_.read("xl/workbook.xml", limits_.listing_part_bytes);
        if (!workbook_xml) return false;
        pugi::xml_document workbook;
        if (!load(workbook, *workbook_xml)) return false;
        std::map<std::string, std::string> targets;
        // When the relationships cannot be read, `targets` stays empty and the sheets are still
        // listed; relationships that are read but do not parse fail the open.
        if (auto rels = archive_.read("xl/_rels/workbook.xml.rels", limits_.listing_part_bytes)) {
            auto parsed = read_relationships(*rels);
            if (!parsed) return false;
            targets = std::move(*parsed);
        }
        for (pugi::xml_node sheet : child_named(workbook.document_element(), "sheets").children()) {
            if (local_name(sheet.name()) != "sheet") continue;
            // names_ and parts_ grow together, so one index serves both. A sheet with no matching
            // relationship gets an empty part name to keep them in step, and read_sheet refuses it
            // later.
            names_.push_back(attribute_named(sheet, "name").value());
            auto target = targets.find(attribute_named(sheet, "id").value());
            parts_.push_back(target == targets.end() ? std::string() : part_name("xl", target->second));
        }
        return true;
    }

    const std::vector<std::string>& sheet_names() const override { return names_; }

    // `index` is a position in sheet_names() and must be below its size.
    std::expected<std::vector<SheetCell>, DocxError> read_sheet(std::size_t index) override {
        if (parts_[index].empty())
            return std::unexpected(DocxError::plain("worksheet '" + names_[index] + "' has no part"));
        if (!strings_loaded_) {
            if (auto loaded = load_shared_strings(); !loaded) return std::unexpected(DocxError::plain(loaded.error()));
        }
        auto xml = archive_.read(parts_[index], limits_.part_bytes);
        if (!xml) return std::unexpected(DocxError::plain(xml.error().message));
        pugi::xml_document doc;
        std::string error;
        if (!load(doc, *xml, &error))
            return std::unexpected(DocxError::plain("xml error in " + parts_[index] + ": " + error));
        return sheet_cells(child_named(doc.document_element(), "sheetData"));
    }

private:
    std::expected<void, std::string> load_shared_strings() {
        strings_loaded_ = true;
        auto xml = archive_.read("xl/sharedStrings.xml", limits_.part_bytes);
        if (!xml) {
            // A package may do without shared strings: the table then stays empty, and a cell of
            // type "s" fails its index check in cell_text.
            if (xml.error().kind == ZipReadError::Kind::not_found) return {};
            return std::unexpected(xml.error().message);
        }
        pugi::xml_document doc;
        std::string error;
        if (!load(doc, *xml, &error)) return std::unexpected("xml error in shared strings: " + error);
        for (pugi::xml_node item : doc.document_element().children()) {
            // The position in strings_ is the index that cells refer to, so an item with empty
            // text must still take its place.
            if (local_name(item.name()) == "si") strings_.push_back(string_item_text(item));
        }
        return {};
    }

    // The cell's `t` attribute picks how its value is read. Without one, or with a type not
    // handled here, the value must be a number.
    std::expected<std::string, std::string> cell_text(pugi::xml_node cell) const {
        const std::string_view type = attribute_named(cell, "t").value();
        const std::string_view value = child_named(cell, "v").text().get();
        if (type == "inlineStr") return string_item_text(child_named(cell, "is"));
        if (type == "s") {
            std::size_t index = 0;
            auto parsed = std::from_chars(value.data(), value.data() + value.size(), index);
            if (parsed.ec != std::errc() || index >= strings_.size()) {
                return std::unexpected("shared string index '" + std::string(value) + "' is out of range");
            }
            return strings_[index];
        }
        if (type == "str" || type == "d") return std::string(value);
        if (type == "b") return bool_text(value != "0" && value != "false");
        if (type == "e") return error_name(value);
        double number = 0;
        auto parsed = std::from_chars(value.data(), value.data() + value.size(), number);
        // from_chars stops at the first character it cannot use: "12x" yields 12 with ptr short of
        // the end, so ptr is tested as well as ec. Empty text fails through ec.
        if (parsed.ec != std::errc() || parsed.ptr != value.data() + value.size()) {
            return std::unexpected("cell value '" + std::string(value) + "' is not a number");
        }
        return float_text(number);
    }

    std::expected<std::vector<SheetCell>, DocxError> sheet_cells(pugi::xml_node sheet_data) const {
        SheetCells cells(limits_);
        std::uint64_t row = 0;
        bool first_row = true;
        for (pugi::xml_node row_node : sheet_data.children()) {
            if (local_name(row_node.name()) != "row") continue;
            const pugi::xml_attribute r = attribute_named(row_node, "r");
            // Zero must be refused before the subtraction below, which would wrap round to the
            // largest value. pugixml also reads text that is not a number as 0.
            if (r && r.as_ullong() == 0)
                return std::unexpected(DocxError::plain("invalid row number '" + std::string(r.value()) + "'"));
            // Numbers in the XML start at 1, kept ones at 0: "5" gives 4. A row without a number
            // follows the previous one, so the next would be 5; the first such row is 0.
            row = r ? r.as_ullong() - 1 : (first_row ? 0 : row + 1);
            first_row = false;
            std::uint64_t column = 0;
            bool first_cell = true;
            for (pugi::xml_node cell : row_node.children()) {
                if (local_name(cell.name()) != "c") continue;
                const pugi::xml_attribute reference = attribute_named(cell, "r");
                if (reference) {
                    std::uint64_t cell_row = 0;
                    if (!parse_cell_reference(reference.value(), cell_row, column)) {
                        return std::unexpected(
                            DocxError::plain("invalid cell reference '" + std::string(reference.value()) + "'"));
                    }
                    // The cell's own reference overrides the row's number, and a following row
                    // without a number counts on from it.
                    row = cell_row;
                } else if (!first_cell) {
                    ++column;
                }
                first_cell = false;
                // Tested only after the position is settled, so a cell without a value yields
                // nothing but still moves the column on for the cells after it.
                const bool has_value = child_named(cell, "v") ||
                                       (attribute_named(cell, "t").value() == std::string_view("inlineStr") &&
                                        child_named(cell, "is"));
                if (!has_value) continue;
                auto text = cell_text(cell);
                if (!text) return std::unexpected(DocxError::plain(std::move(text.error())));
                if (auto added = cells.add({row, column, std::move(*text)}); !added)
                    return std::unexpected(std::move(added.error()));
            }
        }
        return cells.take();
    }

    ZipArchive archive_;
    SpreadsheetLimits limits_;
    std::vector<std::string> names_;
    std::vector<std::string> parts_;
    std::vector<std::string> strings_;
    bool strings_loaded_ = false;
};

}  // namespace

// Every failure gives nullptr, with no reason attached. `data` must outlive the returned reader,
// since its archive inflates parts from those bytes on each read.
std::unique_ptr<WorkbookReader> open_xlsx(std::string_view data, const SpreadsheetLimits& limits) {
    auto archive = ZipArchive::open(data);
    if (!archive || !archive->contains("xl/workbook.xml")) return nullptr;
    auto workbook = std::make_unique<XlsxWorkbook>(std::move(*archive), limits);
    if (!workbook->open()) return nullptr;
    return workbook;
}

}  // namespace kestrova::documents
