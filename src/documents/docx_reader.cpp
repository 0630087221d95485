/*
 * Converts the main part of a Word document to Markdown. The part is unpacked, checked and parsed
 * into a tree, which walk visits in document order, reporting element starts, text and element
 * ends to a BodyReader. The reader keeps flags for where it is and gathers text into the current
 * paragraph or table cell, then writes lines when a paragraph or table ends. Its result therefore
 * depends on getting balanced starts and ends in order.
 */
#include "documents/docx_reader.hpp"

#include <pugixml.hpp>

#include <vector>

#include "documents/spreadsheet.hpp"
#include "documents/xml_text.hpp"
#include "documents/zip_archive.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8.hpp"

namespace kestrova::documents {
namespace {

// A switch property (w:b, w:i) is off only when its value says so.
bool is_toggle_off(pugi::xml_node element) {
    const std::string_view value = element.attribute("w:val").value();
    // A missing w:val reads as an empty string, so a bare w:b or w:i counts as on.
    return element.attribute("w:val") && (value == "0" || value == "false");
}

// Collects Markdown from the events sent by walk. Elements it doesn't know are ignored, but their
// children still arrive, so text inside a hyperlink's runs is kept.
class BodyReader {
public:
    void start(pugi::xml_node element) {
        const std::string_view name = element.name();
        if (name == "w:p") {
            paragraph_.clear();
            heading_.reset();
            // A Markdown table row has to stay on one line, so the paragraphs of a cell are joined
            // by a space: "a" and "b" become "a b".
            if (in_cell_ && !first_paragraph_of_cell_) cell_ += ' ';
            first_paragraph_of_cell_ = false;
        } else if (name == "w:r") {
            in_run_ = true;
            // Formatting belongs to one run. The reset also discards a w:b or w:i found in the
            // paragraph's own properties before the first run.
            bold_ = italic_ = false;
        } else if (name == "w:t") {
            in_text_ = true;
        } else if (name == "w:tbl") {
            rows_.clear();
            in_table_ = true;
        } else if (name == "w:tr") {
            row_.clear();
        } else if (name == "w:tc") {
            cell_.clear();
            first_paragraph_of_cell_ = true;
            in_cell_ = true;
        } else if (name == "w:b") {
            bold_ = !is_toggle_off(element);
        } else if (name == "w:i") {
            italic_ = !is_toggle_off(element);
        } else if (name == "w:pStyle") {
            // An unrecognised style leaves heading_ empty, making an ordinary paragraph.
            if (const pugi::xml_attribute style = element.attribute("w:val")) heading_ = heading_prefix(style.value());
        }
    }

    void text(std::string_view data) {
        // Keeps only text from w:t inside a run; field instructions and white space between
        // elements are dropped.
        if (!in_text_ || !in_run_) return;
        std::string piece(data);
        // Bold is applied before italic, so "x" with both becomes "***x***".
        if (bold_) piece = "**" + piece + "**";
        if (italic_) piece = "*" + piece + "*";
        (in_cell_ ? cell_ : paragraph_) += piece;
    }

    void end(pugi::xml_node element) {
        const std::string_view name = element.name();
        if (name == "w:t") {
            in_text_ = false;
        } else if (name == "w:r") {
            in_run_ = false;
        } else if (name == "w:p") {
            end_paragraph();
        } else if (name == "w:tc") {
            row_.emplace_back(text::trim_white_space(cell_));
            in_cell_ = false;
        } else if (name == "w:tr") {
            rows_.push_back(std::move(row_));
            // A moved-from vector has an unspecified state; clearing it makes it empty again.
            row_.clear();
        } else if (name == "w:tbl") {
            if (!rows_.empty()) write_table();
            rows_.clear();
            in_table_ = false;
        }
    }

    // Gives an empty string when nothing but white space was collected, otherwise text ending in
    // exactly one line break.
    std::string finish() const {
        const std::string_view trimmed = text::trim_white_space(output_);
        return trimmed.empty() ? std::string() : std::string(trimmed) + "\n";
    }

private:
    void end_paragraph() {
        // Cell text has already gone to cell_ and is written with the whole table.
        if (in_table_) return;
        const std::string_view trimmed = text::trim_white_space(paragraph_);
        // A heading is written even when it has no text. Other empty paragraphs add at most one
        // blank line, and none at the start: after "a" and a line break the first adds another,
        // the next adds nothing.
        if (!trimmed.empty() || heading_) {
            if (heading_) output_ += *heading_;
            output_ += trimmed;
            output_ += '\n';
        } else if (!output_.empty() && !output_.ends_with("\n\n")) {
            output_ += '\n';
        }
    }

    // Pads every row to the widest one: with rows of three and two cells, the second gets an empty
    // third cell. The first row serves as the header, since a Markdown table needs a separator
    // line beneath it.
    void write_table() {
        std::size_t width = 0;
        for (const auto& row : rows_) width = std::max(width, row.size());
        bool first = true;
        for (const auto& row : rows_) {
            output_ += '|';
            for (std::size_t i = 0; i < width; ++i) {
                output_ += ' ';
                if (i < row.size()) output_ += table_cell_text(row[i]);
                output_ += " |";
            }
            output_ += '\n';
            if (first) {
                output_ += '|';
                for (std::size_t i = 0; i < width; ++i) output_ += " --- |";
                output_ += '\n';
                first = false;
            }
        }
        // The blank line keeps following text from being read as another row.
        output_ += '\n';
    }

    std::string output_;
    std::string paragraph_;
    std::optional<std::string_view> heading_;
    bool in_run_ = false, in_text_ = false, in_table_ = false, in_cell_ = false;
    bool bold_ = false, italic_ = false;
    std::vector<std::vector<std::string>> rows_;
    std::vector<std::string> row_;
    std::string cell_;
    bool first_paragraph_of_cell_ = false;
};

// Every node in document order, without recursion: a hostile body may nest deeply.
void walk(pugi::xml_node root, BodyReader& reader) {
    pugi::xml_node node = root.first_child();
    while (node) {
        const pugi::xml_node_type type = node.type();
        if (type == pugi::node_pcdata || type == pugi::node_cdata) {
            reader.text(node.value());
        } else if (type == pugi::node_element) {
            reader.start(node);
            if (node.first_child()) {
                node = node.first_child();
                continue;
            }
            // An element without children still gets its end event, so an empty paragraph or cell
            // is completed.
            reader.end(node);
        }
        // Climbs until some ancestor has a next sibling, ending each element left on the way.
        // Reaching the root means all is visited.
        while (node && !node.next_sibling()) {
            node = node.parent();
            if (node == root) return;
            reader.end(node);
        }
        if (node) node = node.next_sibling();
    }
}

}  // namespace

// The returned views point at literals, so they stay valid for good. Matching is exact, and deeper
// headings become plain paragraphs.
std::optional<std::string_view> heading_prefix(std::string_view style_id) {
    if (style_id == "Heading1" || style_id == "heading 1") return "# ";
    if (style_id == "Heading2" || style_id == "heading 2") return "## ";
    if (style_id == "Heading3" || style_id == "heading 3") return "### ";
    return std::nullopt;
}

std::expected<std::string, DocxError> docx_to_markdown(std::string_view data, std::uint64_t part_cap) {
    auto archive = ZipArchive::open(data);
    if (!archive) return std::unexpected(std::move(archive.error()));
    auto xml = archive->read("word/document.xml", part_cap);
    if (!xml) {
        // Exceeding part_cap is reported as an io error, every other read failure as a zip error.
        const auto kind = xml.error().kind == ZipReadError::Kind::too_large ? DocxError::Kind::io
                                                                            : DocxError::Kind::zip;
        return std::unexpected(DocxError{kind, xml.error().message});
    }
    // The parser is told the bytes are UTF-8 and does not validate them itself, so this check has
    // to come first.
    if (!utf8::is_valid(*xml))
        return std::unexpected(DocxError{DocxError::Kind::io, "stream did not contain valid UTF-8"});

    // Only the predefined entities and character references are replaced; a
    // document type and the entities it declares are never read. Parsed in
    // place: the part is not held twice.
    pugi::xml_document doc;
    // The tree points into the buffer of xml, which must stay alive and unchanged while doc is
    // used.
    const pugi::xml_parse_result parsed = doc.load_buffer_inplace(xml->data(), xml->size(), xml_text_options,
                                                                  pugi::encoding_utf8);
    if (!parsed) {
        return std::unexpected(DocxError{
            DocxError::Kind::xml, std::string(parsed.description()) + " at position " + std::to_string(parsed.offset)});
    }
    BodyReader reader;
    walk(doc, reader);
    return reader.finish();
}

}  // namespace kestrova::documents
