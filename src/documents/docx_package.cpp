/*
 * Builds a Word package in memory from Markdown. The text is parsed into events, the events become
 * body markup plus lists of hyperlinks, pictures and ordered lists, and those lists then drive the
 * numbering and relationship parts, so all of them must come from the same DocxBody. Fixed parts
 * are string constants that get the XML declaration put in front. The parts refer to each other by
 * name and id, so a part renamed in one place has to be renamed in the content types, the
 * relationships and the entry list together.
 */
#include "documents/docx_package.hpp"

#include "documents/markdown_events.hpp"
#include "files/zip_writer.hpp"

#include <ctime>

namespace kestrova::documents {
namespace {

// An XML declaration is valid only at the very first byte of a part. The raw strings below that
// open with a line break therefore leave it out and have it put in front later.
constexpr std::string_view declaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
// Common prefix of the relationship types used by the main document; append_relationship adds the
// last word, such as "styles" or "image".
constexpr std::string_view relationship_types = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Gives each part its type, by extension or, for an Override, by full part name. The plain xml
// default is too general for Word's own parts, so a new XML part needs its own Override, and a
// picture with another extension needs a new Default.
constexpr std::string_view content_types =
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Default Extension="png" ContentType="image/png"/>)"
    R"(<Default Extension="jpeg" ContentType="image/jpeg"/>)"
    R"(<Default Extension="jpg" ContentType="image/jpeg"/>)"
    R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
    R"(<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>)"
    R"(<Override PartName="/word/numbering.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml"/>)"
    R"(<Override PartName="/word/settings.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml"/>)"
    R"(<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>)"
    R"(</Types>)";

// The entry point of the package: a reader finds the main document through the officeDocument
// relationship, not by its file name. These ids are local to this part and can't clash with those
// in document_relationships.
constexpr std::string_view package_rels =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/>)"
    R"(</Relationships>)";

constexpr std::string_view styles = R"(
<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">
  <w:docDefaults>
    <w:rPrDefault>
      <w:rPr>
        <w:rFonts w:ascii="Calibri" w:hAnsi="Calibri" w:cs="Calibri" w:eastAsia="Calibri"/>
        <w:sz w:val="22"/>
        <w:szCs w:val="22"/>
        <w:color w:val="1F2937"/>
        <w:lang w:val="en-US"/>
      </w:rPr>
    </w:rPrDefault>
    <w:pPrDefault>
      <w:pPr>
        <w:spacing w:after="160" w:line="276" w:lineRule="auto"/>
      </w:pPr>
    </w:pPrDefault>
  </w:docDefaults>
  <w:style w:type="paragraph" w:default="1" w:styleId="Normal">
    <w:name w:val="Normal"/>
  </w:style>
  <w:style w:type="paragraph" w:styleId="Heading1">
    <w:name w:val="heading 1"/>
    <w:pPr><w:keepNext/><w:keepLines/><w:spacing w:before="360" w:after="120" w:line="240" w:lineRule="auto"/></w:pPr>
    <w:rPr><w:rFonts w:ascii="Calibri Light" w:hAnsi="Calibri Light"/><w:b/><w:color w:val="2E74B5"/><w:sz w:val="40"/><w:szCs w:val="40"/></w:rPr>
  </w:style>
  <w:style w:type="paragraph" w:styleId="Heading2">
    <w:name w:val="heading 2"/>
    <w:pPr><w:keepNext/><w:keepLines/><w:spacing w:before="240" w:after="100" w:line="240" w:lineRule="auto"/><w:pBdr><w:bottom w:val="single" w:sz="4" w:space="3" w:color="E5E7EB"/></w:pBdr></w:pPr>
    <w:rPr><w:rFonts w:ascii="Calibri Light" w:hAnsi="Calibri Light"/><w:b/><w:color w:val="2E74B5"/><w:sz w:val="32"/><w:szCs w:val="32"/></w:rPr>
  </w:style>
  <w:style w:type="paragraph" w:styleId="Heading3">
    <w:name w:val="heading 3"/>
    <w:pPr><w:keepNext/><w:keepLines/><w:spacing w:before="200" w:after="80" w:line="240" w:lineRule="auto"/></w:pPr>
    <w:rPr><w:rFonts w:ascii="Calibri Light" w:hAnsi="Calibri Light"/><w:b/><w:color w:val="1F3864"/><w:sz w:val="28"/><w:szCs w:val="28"/></w:rPr>
  </w:style>
  <w:style w:type="paragraph" w:styleId="Heading4">
    <w:name w:val="heading 4"/>
    <w:pPr><w:keepNext/><w:keepLines/><w:spacing w:before="200" w:after="60"/></w:pPr>
    <w:rPr><w:rFonts w:ascii="Calibri Light" w:hAnsi="Calibri Light"/><w:b/><w:i/><w:color w:val="2E74B5"/><w:sz w:val="24"/><w:szCs w:val="24"/></w:rPr>
  </w:style>
  <w:style w:type="paragraph" w:styleId="Heading5">
    <w:name w:val="heading 5"/>
    <w:pPr><w:keepNext/><w:keepLines/><w:spacing w:before="160" w:after="60"/></w:pPr>
    <w:rPr><w:rFonts w:ascii="Calibri Light" w:hAnsi="Calibri Light"/><w:b/><w:color w:val="2E74B5"/><w:sz w:val="22"/><w:szCs w:val="22"/></w:rPr>
  </w:style>
  <w:style w:type="paragraph" w:styleId="Heading6">
    <w:name w:val="heading 6"/>
    <w:pPr><w:keepNext/><w:keepLines/><w:spacing w:before="160" w:after="60"/></w:pPr>
    <w:rPr><w:rFonts w:ascii="Calibri Light" w:hAnsi="Calibri Light"/><w:b/><w:i/><w:color w:val="595959"/><w:sz w:val="22"/><w:szCs w:val="22"/></w:rPr>
  </w:style>
  <w:style w:type="paragraph" w:styleId="ListParagraph">
    <w:name w:val="List Paragraph"/>
    <w:pPr><w:spacing w:after="60" w:line="276" w:lineRule="auto"/></w:pPr>
  </w:style>
  <w:style w:type="paragraph" w:styleId="BlockQuote">
    <w:name w:val="Block Quote"/>
    <w:pPr><w:pBdr><w:left w:val="single" w:sz="18" w:space="12" w:color="93C5FD"/></w:pBdr><w:shd w:val="clear" w:color="auto" w:fill="EFF6FF"/><w:spacing w:before="120" w:after="120"/><w:ind w:left="288" w:right="288"/></w:pPr>
    <w:rPr><w:i/><w:color w:val="374151"/></w:rPr>
  </w:style>
  <w:style w:type="paragraph" w:styleId="Code">
    <w:name w:val="Code"/>
    <w:pPr><w:spacing w:before="0" w:after="0" w:line="240" w:lineRule="auto"/><w:shd w:val="clear" w:color="auto" w:fill="F8FAFC"/><w:pBdr><w:left w:val="single" w:sz="12" w:space="8" w:color="CBD5E1"/><w:top w:val="single" w:sz="2" w:space="2" w:color="E2E8F0"/><w:bottom w:val="single" w:sz="2" w:space="2" w:color="E2E8F0"/><w:right w:val="single" w:sz="2" w:space="4" w:color="E2E8F0"/></w:pBdr><w:ind w:left="144"/></w:pPr>
    <w:rPr><w:rFonts w:ascii="Consolas" w:hAnsi="Consolas" w:cs="Courier New"/><w:sz w:val="20"/><w:szCs w:val="20"/><w:color w:val="334155"/></w:rPr>
  </w:style>
  <w:style w:type="character" w:styleId="CodeChar">
    <w:name w:val="CodeChar"/>
    <w:rPr><w:rFonts w:ascii="Consolas" w:hAnsi="Consolas" w:cs="Courier New"/><w:sz w:val="20"/><w:szCs w:val="20"/><w:color w:val="C7254E"/><w:shd w:val="clear" w:color="auto" w:fill="F9F2F4"/></w:rPr>
  </w:style>
  <w:style w:type="character" w:styleId="Hyperlink">
    <w:name w:val="Hyperlink"/>
    <w:rPr><w:color w:val="0563C1"/><w:u w:val="single"/></w:rPr>
  </w:style>
  <w:style w:type="table" w:styleId="TableGrid">
    <w:name w:val="Table Grid"/>
    <w:tblPr><w:tblCellMar><w:top w:w="60" w:type="dxa"/><w:left w:w="108" w:type="dxa"/><w:bottom w:w="60" w:type="dxa"/><w:right w:w="108" w:type="dxa"/></w:tblCellMar></w:tblPr>
  </w:style>
</w:styles>)";

// The default tab stop of 720 twentieths of a point is half an inch, the same step by which
// numbering_part indents list levels.
constexpr std::string_view settings = R"(
<w:settings xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">
  <w:defaultTabStop w:val="720"/>
  <w:characterSpacingControl w:val="doNotCompress"/>
  <w:compat>
    <w:compatSetting w:name="compatibilityMode" w:uri="http://schemas.microsoft.com/office/word" w:val="15"/>
  </w:compat>
  <w:updateFields w:val="true"/>
</w:settings>)";

// The same text goes into every export; nothing from the Markdown, such as a title, reaches the
// properties.
constexpr std::string_view core_properties = R"(
<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
  <dc:creator>Kestrova</dc:creator>
  <dc:description>Exported from Markdown</dc:description>
  <cp:revision>1</cp:revision>
</cp:coreProperties>)";

// Leaves w:body open for the block markup; section_and_end closes it. Only the prefixes w, r and
// wp are declared here, so body markup using another prefix has to declare it on its own elements.
constexpr std::string_view document_start =
    R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" )"
    R"(xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"><w:body>)";

// Page measures are twentieths of a point: 12240 by 15840 is 8.5 by 11 inches, and margins of 1440
// take one inch from each side. That leaves the 6.5 by 9 inch area picture_extent fits pictures
// into, so the two must change together. The section properties have to be the last child of
// w:body.
constexpr std::string_view section_and_end =
    R"(<w:sectPr><w:pgSz w:w="12240" w:h="15840"/>)"
    R"(<w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="720" w:footer="720" w:gutter="0"/>)"
    R"(</w:sectPr></w:body></w:document>)";

std::string with_declaration(std::string_view part) { return std::string(declaration).append(part); }

// Writes two abstract numberings, 0 for bullets and 1 for ordered lists, then the instances that
// paragraphs refer to: 1 for bullets, 2 for ordered lists, and one more for each entry of
// ordered_lists. The num_id values must therefore differ from 1, 2 and each other. The format
// requires all abstract numberings to come before the first instance.
std::string numbering_part(const std::vector<OrderedListNumbering>& ordered_lists) {
    struct Bullet {
        std::string_view character;
        std::string_view font;
    };
    // One entry for each of the six levels written below; the loops index these arrays directly,
    // so their length and the loop bounds must stay equal. The characters are already XML
    // character references and are appended unescaped, as escaping their ampersands would show
    // them as literal text.
    constexpr Bullet bullets[] = {{"&#x2022;", "Symbol"}, {"&#x25CB;", "Courier New"}, {"&#x25AA;", "Symbol"},
                                  {"&#x2022;", "Symbol"}, {"&#x25CB;", "Courier New"}, {"&#x25AA;", "Symbol"}};
    constexpr std::string_view ordered_formats[] = {"decimal", "decimal",     "lowerRoman",
                                                    "decimal", "lowerLetter", "lowerRoman"};
    // Each level moves the text half an inch further: level 0 gives 720 and level 5 gives 4320.
    // The hanging 360 puts the marker a quarter inch to the left of the text.
    auto indent = [](int level) {
        return "      <w:pPr><w:ind w:left=\"" + std::to_string(720 * (level + 1)) + "\" w:hanging=\"360\"/></w:pPr>\n";
    };

    std::string out(declaration);
    out += "\n<w:numbering xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">\n";
    out += "  <w:abstractNum w:abstractNumId=\"0\">\n";
    for (int level = 0; level < 6; ++level) {
        out += "    <w:lvl w:ilvl=\"" + std::to_string(level) + "\">\n";
        out += "      <w:numFmt w:val=\"bullet\"/>\n";
        out += "      <w:lvlText w:val=\"" + std::string(bullets[level].character) + "\"/>\n";
        const std::string font(bullets[level].font);
        out += "      <w:rPr><w:rFonts w:ascii=\"" + font + "\" w:hAnsi=\"" + font +
               "\" w:hint=\"default\"/></w:rPr>\n";
        out += indent(level);
        out += "    </w:lvl>\n";
    }
    out += "  </w:abstractNum>\n  <w:abstractNum w:abstractNumId=\"1\">\n";
    for (int level = 0; level < 6; ++level) {
        out += "    <w:lvl w:ilvl=\"" + std::to_string(level) + "\">\n";
        out += "      <w:start w:val=\"1\"/>\n";
        out += "      <w:numFmt w:val=\"" + std::string(ordered_formats[level]) + "\"/>\n";
        // The placeholder after the percent sign counts levels from 1 while w:ilvl counts from 0,
        // so level 2 uses %3. Naming just its own level makes a nested item show "iii." and not
        // the numbers of its parents.
        out += "      <w:lvlText w:val=\"%" + std::to_string(level + 1) + ".\"/>\n";
        out += indent(level);
        out += "    </w:lvl>\n";
    }
    out += "  </w:abstractNum>\n";
    out += "  <w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>\n";
    out += "  <w:num w:numId=\"2\"><w:abstractNumId w:val=\"1\"/></w:num>\n";
    // Each ordered list counts from its own start instead of continuing the one before.
    for (const OrderedListNumbering& list : ordered_lists) {
        // An entry with num_id 3, level 1 and start 5 makes instance 3 share the formats of
        // abstract numbering 1 but begin level 1 at 5. Its other levels keep the start of 1 set
        // above. The level should be 0 to 5, the ones defined there.
        out += "  <w:num w:numId=\"" + std::to_string(list.num_id) + "\"><w:abstractNumId w:val=\"1\"/>";
        out += "<w:lvlOverride w:ilvl=\"" + std::to_string(list.level) + "\"><w:startOverride w:val=\"" +
               std::to_string(list.start) + "\"/></w:lvlOverride></w:num>\n";
    }
    out += "</w:numbering>";
    return out;
}

// Only the target is escaped. The id and type are written as they are, so they must not hold
// characters that are special in an XML attribute.
void append_relationship(std::string& out, std::string_view id, std::string_view type, std::string_view target,
                         bool external) {
    out += "<Relationship Id=\"";
    out += id;
    out += "\" Type=\"";
    out += relationship_types;
    out += type;
    out += "\" Target=\"";
    // Link targets come from the document's text and often hold an ampersand in a query string,
    // which unescaped would make the whole relationship part malformed.
    append_xml_escaped(out, target);
    // Without the External mode a target is resolved as a part inside the package, which is right
    // for styles and pictures but not for a web link.
    out += external ? "\" TargetMode=\"External\"/>" : "\"/>";
}

// Ids must be unique within this part, so those given to hyperlinks and pictures must differ from
// the three fixed ones and from each other. The body markup uses the same ids to point at its
// links and pictures.
std::string document_relationships(const DocxBody& body) {
    std::string out(declaration);
    out += R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    append_relationship(out, "rIdStyles", "styles", "styles.xml", false);
    append_relationship(out, "rIdNumbering", "numbering", "numbering.xml", false);
    append_relationship(out, "rIdSettings", "settings", "settings.xml", false);
    for (const DocxHyperlink& link : body.hyperlinks) append_relationship(out, link.id, "hyperlink", link.target, true);
    // media and image_ids are parallel lists: entry i of one belongs to entry i of the other, so
    // image_ids must be at least as long as media.
    for (std::size_t i = 0; i < body.media.size(); ++i) {
        // The target is relative to the folder of the main document, so "media/" plus the name
        // here means the entry stored under "word/media/" by markdown_to_docx.
        append_relationship(out, body.image_ids[i], "image", "media/" + body.media[i].file_name, false);
    }
    out += "</Relationships>";
    return out;
}

// The body is finished markup and goes in unescaped; any text in it must have been escaped by
// whoever wrote it.
std::string document_part(const DocxBody& body) {
    std::string out;
    // The sum is the exact final length, so a large body is copied once and not again as the
    // string grows.
    out.reserve(declaration.size() + document_start.size() + body.body.size() + section_and_end.size());
    out += declaration;
    out += document_start;
    out += body.body;
    out += section_and_end;
    return out;
}

}  // namespace

// Returns the complete archive or the first zip failure, in which case the partly written bytes
// are dropped.
std::expected<std::string, DocxError> markdown_to_docx(std::string_view markdown, std::vector<MermaidImage> images) {
    // The map holds positions in images, not the pictures themselves, so the vector must not be
    // reordered or shortened before write_blocks has used both.
    const DiagramImageMap diagrams = build_diagram_map(images);
    const std::vector<MdEvent> events = parse_markdown(markdown);
    DocxBody body = write_blocks(events, diagrams, images);

    std::string archive;
    // The writer hands its output to this callback piece by piece. The callback holds a reference
    // to archive, which is declared first so that it outlives the writer. Appending to memory has
    // no failure to report, hence the constant true.
    files::ZipWriter zip(
        [&archive](std::string_view piece) {
        archive += piece;
        return true;
        },
        std::time(nullptr));
    // Names must match the Override part names, without their leading slash, and the relationship
    // targets. Every listed part is built in full before the first one is written.
    std::pair<std::string_view, std::string> entries[] = {
        {"[Content_Types].xml", with_declaration(content_types)},
        {"_rels/.rels", with_declaration(package_rels)},
        {"word/styles.xml", with_declaration(styles)},
        {"word/numbering.xml", numbering_part(body.ordered_lists)},
        {"word/settings.xml", with_declaration(settings)},
        {"docProps/core.xml", with_declaration(core_properties)},
        {"word/document.xml", document_part(body)},
        {"word/_rels/document.xml.rels", document_relationships(body)},
    };
    for (const auto& [name, content] : entries) {
        // A set error code means failure, so the condition is true only when the entry could not
        // be added.
        if (auto ec = zip.add_bytes(name, content))
            return std::unexpected(DocxError{DocxError::Kind::zip, ec.message()});
    }
    for (const DocxMedia& media : body.media) {
        if (auto ec = zip.add_bytes("word/media/" + media.file_name, media.bytes)) {
            return std::unexpected(DocxError{DocxError::Kind::zip, ec.message()});
        }
    }
    // A zip's directory sits at its end, so archive must not be returned before finish has
    // succeeded.
    if (auto ec = zip.finish()) return std::unexpected(DocxError{DocxError::Kind::zip, ec.message()});
    return archive;
}

}  // namespace kestrova::documents
