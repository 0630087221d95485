/*
 * Turns a flat sequence of Markdown events into the body XML of a Word document, and collects the
 * hyperlinks, pictures and ordered lists that the body refers to by id. The events pass through
 * one Writer in document order, and its state decides where text goes: into a code block buffer, a
 * table cell, a hyperlink or a formatted run. Code blocks and tables are held back until their end
 * event, since their output depends on the whole content. Word paragraphs cannot nest, so a block
 * that starts inside a list item first closes the item's open paragraph.
 */
#include "documents/docx_body.hpp"

#include <algorithm>

namespace kestrova::documents {
namespace {

using Kind = MdEvent::Kind;
using Align = MdEvent::Align;

// Bullet lists share this one numbering id, while each ordered list takes a fresh one, counting up
// from first_ordered_num_id, so that its numbers run independently.
constexpr unsigned bullet_num_id = 1;
constexpr unsigned first_ordered_num_id = 3;
// Word measures drawings in EMU, 914400 to the inch; at 96 pixels to the inch that makes 9525 for
// a pixel.
constexpr std::uint64_t emu_per_pixel = 9525;
constexpr std::uint64_t max_cx = 5943600;  // 6.5 inches
constexpr std::uint64_t max_cy = 8229600;  // 9 inches

// Writes XML without line breaks, attributes in the order given.
class Xml {
public:
    // Keeps a reference to the target string and does not track open elements: each open() needs
    // its close() from the caller, in the right order.
    explicit Xml(std::string& out) : out_(out) {}
    using Attrs = std::initializer_list<std::pair<std::string_view, std::string_view>>;

    // Attribute values may be views of temporaries such as std::to_string(...), because they are
    // copied to the output before the calling expression ends.
    void open(std::string_view name, Attrs attrs = {}) { tag(name, attrs, false); }
    void empty(std::string_view name, Attrs attrs = {}) { tag(name, attrs, true); }
    void close(std::string_view name) {
        out_ += "</";
        out_ += name;
        out_ += '>';
    }
    void text(std::string_view t) { append_xml_escaped(out_, t); }

private:
    // Values are escaped, but element names and keys go out as they are and must be valid XML
    // names.
    void tag(std::string_view name, Attrs attrs, bool self_closing) {
        out_ += '<';
        out_ += name;
        for (const auto& [key, value] : attrs) {
            out_ += ' ';
            out_ += key;
            out_ += "=\"";
            append_xml_escaped(out_, value);
            out_ += '"';
        }
        out_ += self_closing ? "/>" : ">";
    }
    std::string& out_;
};

struct RunFormat {
    bool bold = false;
    bool italic = false;
    bool strike = false;
    bool code = false;
    // A hex RGB value, or empty to leave the text colour to the style. It is a view, so it has to
    // point at text that outlives the run's writing.
    std::string_view colour;
};

// Holds the state between events. The diagram map and the images are kept by reference and must
// outlive the Writer.
class Writer {
public:
    Writer(const DiagramImageMap& diagrams, const std::vector<MermaidImage>& images)
        : diagrams_(diagrams), images_(images) {}

    // Start and end of an element arrive as the same kind, told apart by e.end.
    void handle(const MdEvent& e) {
        switch (e.kind) {
        case Kind::paragraph: return e.end ? end_paragraph() : start_paragraph();
        case Kind::heading: return e.end ? xml_.close("w:p") : start_heading(e.level);
        case Kind::block_quote:
            if (e.end)
                quote_depth_ = quote_depth_ > 0 ? quote_depth_ - 1 : 0;
            else
                ++quote_depth_;
            return;
        case Kind::code_block: return e.end ? end_code_block() : start_code_block(e.text);
        case Kind::list: return e.end ? end_list() : start_list(e.list_start);
        case Kind::item: return e.end ? end_item() : start_item();
        case Kind::table: return e.end ? end_table() : start_table(e.alignments);
        case Kind::table_head:
        case Kind::table_row:
            // Header and body rows go into the same list, which is why the writer later treats row
            // 0 as the header.
            if (!e.end) rows_.emplace_back();
            return;
        case Kind::table_cell: return e.end ? end_cell() : cell_text_.clear();
        case Kind::emphasis: format_.italic = !e.end; return;
        case Kind::strong: format_.bold = !e.end; return;
        case Kind::strikethrough: format_.strike = !e.end; return;
        case Kind::link:
            if (e.end)
                link_target_.reset();
            else
                link_target_ = e.text;
            return;
        case Kind::text: return route_text(e.text);
        case Kind::code:
            // The flag is on for this one text, and bold, italic or strike from outside stay in
            // force beside it.
            format_.code = true;
            route_text(e.text);
            format_.code = false;
            return;
        case Kind::soft_break:
        // Soft and hard breaks both become a space, so the text flows on in the same paragraph.
        case Kind::hard_break: return route_text(" ");
        case Kind::rule: return write_rule();
        // Written straight to the output as a plain run: a ticked or an empty box with a space
        // after it.
        case Kind::task_marker: return write_run(e.checked ? "\u2611 " : "\u2610 ", RunFormat{});
        case Kind::image:
        case Kind::html_block:
        case Kind::html:
        case Kind::inline_html: return;
        }
    }

    // Moves the result out, so the Writer is finished after this call.
    DocxBody take() { return std::move(result_); }

private:
    // The first paragraph of a list item needs no new element, because start_item has already
    // opened one. Table cells and code blocks create their own paragraphs when they are written.
    void start_paragraph() {
        if (in_table_ || in_code_block_) return;
        if (item_depth_ > 0) {
            // A later paragraph of an item whose paragraph a block closed.
            if (!item_paragraph_open_) open_item_continuation();
            return;
        }
        open_context_paragraph();
    }

    // Inside an item the paragraph stays open here; end_item or the next block closes it.
    void end_paragraph() {
        if (in_table_ || in_code_block_ || item_depth_ > 0) return;
        xml_.close("w:p");
    }

    // A paragraph cannot hold another block: the item's paragraph ends first.
    void close_item_paragraph() {
        // Does nothing when no item paragraph is open, so block starts can call it without asking
        // first.
        if (!item_paragraph_open_) return;
        xml_.close("w:p");
        item_paragraph_open_ = false;
    }

    // Leaves its paragraph open for the heading's text; the end event closes it in handle(). The
    // level is held to 1 through 6, so a level of 9 uses "Heading6".
    void start_heading(int level) {
        close_item_paragraph();
        const std::string style = "Heading" + std::to_string(std::clamp(level, 1, 6));
        xml_.open("w:p");
        xml_.open("w:pPr");
        xml_.empty("w:pStyle", {{"w:val", style}});
        xml_.close("w:pPr");
    }

    // Opens a paragraph suited to the surrounding list or quote. Outside both it has no properties
    // at all.
    void open_context_paragraph() {
        xml_.open("w:p");
        const std::size_t d = list_stack_.size();
        if (quote_depth_ == 0 && d == 0) return;
        xml_.open("w:pPr");
        if (d > 0) {
            // One paragraph style only: inside a list the list's style and numbering win.
            xml_.empty("w:pStyle", {{"w:val", "ListParagraph"}});
            xml_.open("w:numPr");
            // Levels count from 0 and Word has nine of them, so a list at depth 1 uses level 0 and
            // anything deeper than 9 stays at level 8.
            xml_.empty("w:ilvl", {{"w:val", std::to_string(std::min<std::size_t>(d - 1, 8))}});
            xml_.empty("w:numId", {{"w:val", std::to_string(list_stack_.back())}});
            xml_.close("w:numPr");
        } else {
            xml_.empty("w:pStyle", {{"w:val", "BlockQuote"}});
            // The first quote level takes its indent from the style. From the second on it is set
            // here in twentieths of a point: depth 2 gives 576 * 2 - 288 = 864, depth 3 gives
            // 1440.
            if (quote_depth_ >= 2) xml_.empty("w:ind", {{"w:left", std::to_string(576 * quote_depth_ - 288)}});
        }
        xml_.close("w:pPr");
    }

    // Continues an item after a nested block such as a code block or an inner list. It carries an
    // indent but no numbering, which would give the item a second marker: depth 2 gives 1440, and
    // the indent stops growing at 9 * 720 = 6480.
    void open_item_continuation() {
        const std::size_t d = std::max<std::size_t>(list_stack_.size(), 1);
        xml_.open("w:p");
        xml_.open("w:pPr");
        xml_.empty("w:pStyle", {{"w:val", "ListParagraph"}});
        xml_.empty("w:ind", {{"w:left", std::to_string(720 * std::min<std::size_t>(d, 9))}});
        xml_.close("w:pPr");
        item_paragraph_open_ = true;
    }

    void start_list(std::optional<std::uint64_t> start) {
        if (!start) {
            list_stack_.push_back(bullet_num_id);
            return;
        }
        // Taken before the list is recorded, so the first ordered list gets id 3 and the second 4.
        const unsigned num_id = first_ordered_num_id + static_cast<unsigned>(result_.ordered_lists.size());
        // Also taken before the push, so an outermost list has level 0. Bullet lists around it
        // count as levels too.
        const unsigned level = static_cast<unsigned>(std::min<std::size_t>(list_stack_.size(), 8));
        result_.ordered_lists.push_back({num_id, level, *start});
        list_stack_.push_back(num_id);
    }

    void end_list() {
        // An end without a matching start is ignored, as pop_back on an empty vector is undefined.
        if (!list_stack_.empty()) list_stack_.pop_back();
    }

    // The first item of a nested list arrives while its parent's paragraph is still open, so that
    // one is closed first. The new paragraph is opened at once, which gives even an empty item its
    // marker.
    void start_item() {
        close_item_paragraph();
        ++item_depth_;
        open_context_paragraph();
        item_paragraph_open_ = true;
    }

    void end_item() {
        // Often there is nothing to close, since a nested list or another block has already ended
        // this item's paragraph.
        close_item_paragraph();
        if (item_depth_ > 0) --item_depth_;
    }

    void start_code_block(const std::string& info) {
        in_code_block_ = true;
        code_text_.clear();
        code_language_ = info;
    }

    void end_code_block() {
        in_code_block_ = false;
        const std::string code = std::move(code_text_);
        const std::string language = std::move(code_language_);
        // A moved-from string has unspecified content, so both buffers are emptied before the next
        // block.
        code_text_.clear();
        code_language_.clear();
        close_item_paragraph();
        if (language == "mermaid") {
            // The ordinal advances for every mermaid block, with or without a picture, to stay in
            // step with the map's keys. With pictures for blocks 0 and 2, block 1 is written as
            // code and block 2 still finds its own picture.
            const std::uint64_t ordinal = mermaid_ordinal_++;
            if (auto it = diagrams_.find(ordinal); it != diagrams_.end()) {
                write_picture(it->second);
                return;
            }
        }
        write_code_lines(code);
    }

    // Writes one paragraph per line. The text "a\n\nb\n" gives three, the middle one empty, and
    // the final line feed adds none; empty code writes nothing.
    void write_code_lines(std::string_view code) {
        std::vector<std::string_view> lines;
        while (!code.empty()) {
            const std::size_t lf = code.find('\n');
            std::string_view line = code.substr(0, lf);
            // A carriage return is dropped only as part of a CR LF pair, not at the end of text
            // that has no line feed.
            if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
            lines.push_back(line);
            code = lf == std::string_view::npos ? std::string_view{} : code.substr(lf + 1);
        }
        for (std::size_t i = 0; i < lines.size(); ++i) {
            xml_.open("w:p");
            xml_.open("w:pPr");
            xml_.empty("w:pStyle", {{"w:val", "Code"}});
            const bool first = i == 0;
            const bool last = i + 1 == lines.size();
            // The gap goes above the first line and below the last, so the lines between stay
            // together as one block.
            if (first && last)
                xml_.empty("w:spacing", {{"w:before", "120"}, {"w:after", "120"}});
            else if (first)
                xml_.empty("w:spacing", {{"w:before", "120"}});
            else if (last)
                xml_.empty("w:spacing", {{"w:after", "120"}});
            xml_.close("w:pPr");
            xml_.open("w:r");
            // Without xml:space Word would drop the spaces at the start of a line, and with them
            // the code's indentation.
            xml_.open("w:t", {{"xml:space", "preserve"}});
            xml_.text(lines[i]);
            xml_.close("w:t");
            xml_.close("w:r");
            xml_.close("w:p");
        }
    }

    // Hyperlinks and pictures draw from the same counter, so their ids cannot clash within the
    // document.
    std::string next_relationship_id() { return "rId" + std::to_string(next_relationship_++); }

    // The position in the diagram must index the same image vector that the map was built from.
    // The drawing and picture prefixes are declared on the spot, but "w", "wp" and "r" have to be
    // declared by the element around this body.
    void write_picture(const DiagramImage& diagram) {
        const std::string rel_id = next_relationship_id();
        result_.media.push_back(
            {"image" + std::to_string(result_.media.size() + 1) + ".png", images_[diagram.position].png});
        // Grows together with `media`: the id at one index belongs to the file at the same index.
        result_.image_ids.push_back(rel_id);
        const std::string drawing_id = std::to_string(next_drawing_++);
        const Extent extent = picture_extent(diagram.width, diagram.height);
        const std::string cx = std::to_string(extent.cx);
        const std::string cy = std::to_string(extent.cy);
        const std::string image_name = "Image " + drawing_id;

        xml_.open("w:p");
        xml_.open("w:r");
        xml_.open("w:drawing");
        xml_.open("wp:inline", {{"distT", "0"}, {"distB", "0"}, {"distL", "0"}, {"distR", "0"}});
        // The same size appears again in a:ext below, and the two must agree.
        xml_.empty("wp:extent", {{"cx", cx}, {"cy", cy}});
        xml_.empty("wp:docPr", {{"id", drawing_id}, {"name", image_name}});
        xml_.open("a:graphic", {{"xmlns:a", "http://schemas.openxmlformats.org/drawingml/2006/main"}});
        xml_.open("a:graphicData", {{"uri", "http://schemas.openxmlformats.org/drawingml/2006/picture"}});
        xml_.open("pic:pic", {{"xmlns:pic", "http://schemas.openxmlformats.org/drawingml/2006/picture"}});
        xml_.open("pic:nvPicPr");
        xml_.empty("pic:cNvPr", {{"id", "0"}, {"name", "Image"}});
        xml_.empty("pic:cNvPicPr");
        xml_.close("pic:nvPicPr");
        xml_.open("pic:blipFill");
        xml_.empty("a:blip", {{"r:embed", rel_id}});
        xml_.open("a:stretch");
        xml_.empty("a:fillRect");
        xml_.close("a:stretch");
        xml_.close("pic:blipFill");
        xml_.open("pic:spPr");
        xml_.open("a:xfrm");
        xml_.empty("a:off", {{"x", "0"}, {"y", "0"}});
        xml_.empty("a:ext", {{"cx", cx}, {"cy", cy}});
        xml_.close("a:xfrm");
        xml_.open("a:prstGeom", {{"prst", "rect"}});
        xml_.empty("a:avLst");
        xml_.close("a:prstGeom");
        xml_.close("pic:spPr");
        // Closes the elements still open, innermost first.
        for (std::string_view name :
             {"pic:pic", "a:graphicData", "a:graphic", "wp:inline", "w:drawing", "w:r", "w:p"}) {
            xml_.close(name);
        }
    }

    // Nothing is written yet: cells gather in rows_ until end_table. Their content is kept as
    // plain text, so emphasis and links inside a cell leave just their words.
    void start_table(const std::vector<Align>& alignments) {
        in_table_ = true;
        table_alignments_ = alignments;
        rows_.clear();
    }

    void end_cell() {
        // A cell that arrives outside a row is dropped, because back() on an empty vector is
        // undefined.
        if (rows_.empty()) return;
        rows_.back().push_back(std::move(cell_text_));
        cell_text_.clear();
    }

    void end_table() {
        in_table_ = false;
        auto rows = std::move(rows_);
        auto alignments = std::move(table_alignments_);
        rows_.clear();
        table_alignments_.clear();
        // Word needs at least one cell in a row. Removing empty rows before writing also makes the
        // first row with content the header.
        std::erase_if(rows, [](const auto& row) { return row.empty(); });
        if (rows.empty()) return;
        close_item_paragraph();
        write_table(rows, alignments);
    }

    void write_table(const std::vector<std::vector<std::string>>& rows, const std::vector<Align>& alignments) {
        xml_.open("w:tbl");
        xml_.open("w:tblPr");
        xml_.empty("w:tblStyle", {{"w:val", "TableGrid"}});
        // In "pct" the width counts fiftieths of a percent, so 5000 means the full text width.
        xml_.empty("w:tblW", {{"w:w", "5000"}, {"w:type", "pct"}});
        xml_.open("w:tblBorders");
        for (std::string_view side : {"w:top", "w:left", "w:bottom", "w:right", "w:insideH", "w:insideV"}) {
            xml_.empty(side, {{"w:val", "single"}, {"w:sz", "4"}, {"w:space", "0"}, {"w:color", "E5E7EB"}});
        }
        xml_.close("w:tblBorders");
        xml_.open("w:tblCellMar");
        xml_.empty("w:top", {{"w:w", "60"}, {"w:type", "dxa"}});
        xml_.empty("w:left", {{"w:w", "108"}, {"w:type", "dxa"}});
        xml_.empty("w:bottom", {{"w:w", "60"}, {"w:type", "dxa"}});
        xml_.empty("w:right", {{"w:w", "108"}, {"w:type", "dxa"}});
        xml_.close("w:tblCellMar");
        xml_.close("w:tblPr");
        for (std::size_t r = 0; r < rows.size(); ++r) write_table_row(r, rows[r], alignments);
        xml_.close("w:tbl");
    }

    // Shading alternates by row index: row 0 is the coloured header, rows 2, 4 and so on are
    // light, and odd rows get none.
    void write_table_row(std::size_t r, const std::vector<std::string>& cells, const std::vector<Align>& alignments) {
        const bool header = r == 0;
        xml_.open("w:tr");
        if (header) {
            xml_.open("w:trPr");
            // Makes Word repeat the row at the top of each page the table runs onto.
            xml_.empty("w:tblHeader");
            xml_.close("w:trPr");
        }
        for (std::size_t i = 0; i < cells.size(); ++i) {
            xml_.open("w:tc");
            if (r % 2 == 0) {
                xml_.open("w:tcPr");
                xml_.empty("w:shd",
                           {{"w:val", "clear"}, {"w:color", "auto"}, {"w:fill", header ? "2E74B5" : "F9FAFB"}});
                xml_.close("w:tcPr");
            }
            xml_.open("w:p");
            xml_.open("w:pPr");
            xml_.empty("w:spacing", {{"w:after", "0"}, {"w:line", "240"}, {"w:lineRule", "auto"}});
            // A row may have more cells than the table has alignments; the extra ones count as
            // unaligned. Left and none write nothing, since left is the default.
            const Align align = i < alignments.size() ? alignments[i] : Align::none;
            if (align == Align::center) xml_.empty("w:jc", {{"w:val", "center"}});
            if (align == Align::right) xml_.empty("w:jc", {{"w:val", "right"}});
            xml_.close("w:pPr");
            write_run(cells[i], header ? RunFormat{.bold = true, .colour = "FFFFFF"} : RunFormat{});
            xml_.close("w:p");
            xml_.close("w:tc");
        }
        xml_.close("w:tr");
    }

    // Word body text has no rule element, so an empty paragraph with a bottom border stands in for
    // it.
    void write_rule() {
        close_item_paragraph();
        xml_.open("w:p");
        xml_.open("w:pPr");
        xml_.empty("w:spacing", {{"w:before", "200"}, {"w:after", "200"}});
        xml_.open("w:pBdr");
        xml_.empty("w:bottom", {{"w:val", "single"}, {"w:sz", "4"}, {"w:space", "1"}, {"w:color", "D1D5DB"}});
        xml_.close("w:pBdr");
        xml_.close("w:pPr");
        xml_.close("w:p");
    }

    // The order of the tests matters: text in a code block or table is buffered even while a link
    // is open, and would otherwise be written ahead of the block it belongs to.
    void route_text(std::string_view text) {
        if (in_code_block_) {
            code_text_ += text;
        } else if (in_table_) {
            cell_text_ += text;
        } else if (!link_target_) {
            write_run(text, format_);
        } else {
            write_hyperlink(text);
        }
    }

    // Runs once per piece of text, so a link whose text arrives in two pieces gets two
    // relationships with the same target. The look comes from the Hyperlink style, and the
    // surrounding bold or italic is not applied.
    void write_hyperlink(std::string_view text) {
        const std::string id = next_relationship_id();
        result_.hyperlinks.push_back({id, *link_target_});
        xml_.open("w:hyperlink", {{"r:id", id}});
        xml_.open("w:r");
        xml_.open("w:rPr");
        xml_.empty("w:rStyle", {{"w:val", "Hyperlink"}});
        xml_.close("w:rPr");
        xml_.open("w:t", {{"xml:space", "preserve"}});
        xml_.text(text);
        xml_.close("w:t");
        xml_.close("w:r");
        xml_.close("w:hyperlink");
    }

    void write_run(std::string_view text, const RunFormat& f) {
        xml_.open("w:r");
        if (f.bold || f.italic || f.strike || f.code || !f.colour.empty()) {
            xml_.open("w:rPr");
            if (f.bold) xml_.empty("w:b");
            if (f.italic) xml_.empty("w:i");
            if (f.strike) xml_.empty("w:strike");
            if (f.code) xml_.empty("w:rStyle", {{"w:val", "CodeChar"}});
            if (!f.colour.empty()) xml_.empty("w:color", {{"w:val", f.colour}});
            xml_.close("w:rPr");
        }
        // A run often begins or ends with a space next to a formatted word; without xml:space that
        // space would be lost and the words would join.
        xml_.open("w:t", {{"xml:space", "preserve"}});
        xml_.text(text);
        xml_.close("w:t");
        xml_.close("w:r");
    }

    const DiagramImageMap& diagrams_;
    const std::vector<MermaidImage>& images_;
    DocxBody result_;
    // Refers into result_, so result_ has to be declared first. A copied Writer would go on
    // writing into the original's body.
    Xml xml_{result_.body};
    unsigned next_relationship_ = 1;
    unsigned next_drawing_ = 1;
    // Counts mermaid blocks from 0 in document order.
    std::uint64_t mermaid_ordinal_ = 0;
    unsigned quote_depth_ = 0;
    // The numbering ids of the open lists, outermost first; its size is the list depth.
    std::vector<unsigned> list_stack_;
    RunFormat format_;
    bool in_table_ = false;
    bool in_code_block_ = false;
    unsigned item_depth_ = 0;
    // True while the innermost item's w:p is open. It can be false with item_depth_ above 0, after
    // a block has closed that paragraph.
    bool item_paragraph_open_ = false;
    std::string code_text_;
    std::string code_language_;
    std::optional<std::string> link_target_;
    std::vector<Align> table_alignments_;
    std::vector<std::vector<std::string>> rows_;
    std::string cell_text_;
};

}  // namespace

// The key is the image's own index, which end_code_block compares with its block count, and the
// value remembers the position in `images`. If two images carry the same index, the later one
// wins.
DiagramImageMap build_diagram_map(const std::vector<MermaidImage>& images) {
    DiagramImageMap map;
    for (std::size_t i = 0; i < images.size(); ++i) {
        map.insert_or_assign(images[i].index, DiagramImage{i, images[i].width, images[i].height});
    }
    return map;
}

// Fits a picture into the page and keeps its proportions. At 1250 by 2000 pixels the width is cut
// to 5943600, which makes the height 2000 * 5943600 / 1250 = 9509760. That is over the limit, so
// the height becomes 8229600 and the width 5943600 * 8229600 / 9509760 = 5143500.
Extent picture_extent(std::uint32_t width, std::uint32_t height) {
    Extent e{width * emu_per_pixel, height * emu_per_pixel};
    // 624 * 9525 is exactly max_cx, so 625 is the first width that does not fit.
    if (width >= 625) {
        e.cx = max_cx;
        // The same quotient as h * 9525 * max_cx / (w * 9525), without overflowing.
        e.cy = std::uint64_t{height} * max_cx / width;
    }
    if (e.cy > max_cy) {
        e.cx = e.cx * max_cy / e.cy;
        e.cy = max_cy;
    }
    return e;
}

// Serves element text and attribute values alike, which is why quotes are escaped too. Bytes from
// 0x80 up pass through, so UTF-8 text stays as it is apart from the characters dropped below.
void append_xml_escaped(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '&': out += "&amp;"; continue;
        case '<': out += "&lt;"; continue;
        case '>': out += "&gt;"; continue;
        case '"': out += "&quot;"; continue;
        case '\'': out += "&apos;"; continue;
        default: break;
        }
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;  // not allowed in XML 1.0
        // U+FFFE and U+FFFF are not XML characters either.
        if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
            // Skips the two remaining bytes; the loop's own step takes care of the first.
            i += 2;
            continue;
        }
        out += static_cast<char>(c);
    }
}

// Each call starts with a fresh Writer, so relationship ids, drawing ids and the mermaid count
// begin anew.
DocxBody write_blocks(const std::vector<MdEvent>& events, const DiagramImageMap& diagrams,
                      const std::vector<MermaidImage>& images) {
    Writer writer(diagrams, images);
    for (const MdEvent& event : events) writer.handle(event);
    return writer.take();
}

}  // namespace kestrova::documents
