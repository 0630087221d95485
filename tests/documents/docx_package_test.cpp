/*
 * Converts Markdown to a complete .docx with markdown_to_docx, unzips the result and checks its
 * parts. The tests cover the fixed set of parts, the relationships that tie links and pictures to
 * the document, and the numbering instances for ordered lists. Ids are the common thread: those
 * used in the document have to match the ones in the relationship and numbering parts.
 */
#include <gtest/gtest.h>

#include "documents/docx_package.hpp"
#include "support/zip_xml_reader.hpp"

namespace kestrova::documents {
namespace {

// A failed conversion is recorded and gives an empty list, so a later lookup of a part throws
// instead of reading a missing value.
std::vector<kestrova::test::ZipEntry> package_of(std::string_view markdown, std::vector<MermaidImage> images = {}) {
    auto bytes = markdown_to_docx(markdown, std::move(images));
    EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : bytes.error().text());
    return bytes ? kestrova::test::read_zip(*bytes) : std::vector<kestrova::test::ZipEntry>{};
}

// Returns a reference into the given list, so the list has to outlive it; the tests keep theirs in
// a local variable. A missing name throws, which GoogleTest reports as a failure of that test.
const kestrova::test::ZipEntry& entry(const std::vector<kestrova::test::ZipEntry>& entries, std::string_view name) {
    for (const auto& e : entries) {
        if (e.name == name) return e;
    }
    throw std::runtime_error("no entry " + std::string(name));
}

// End of the last relationship present in every document; those made for links and pictures follow
// directly after it.
const std::string fixed_relationships_end = "Target=\"settings.xml\"/>";

TEST(DocxPackage, EmptyMarkdownGivesACompleteWellFormedPackage) {
    const auto entries = package_of("");
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    // Comparing whole vectors fixes the order of the parts as well as their names.
    EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "word/styles.xml",
                                               "word/numbering.xml", "word/settings.xml", "docProps/core.xml",
                                               "word/document.xml", "word/_rels/document.xml.rels"}));
    for (const auto& e : entries) {
        EXPECT_TRUE(e.content.starts_with(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)")) << e.name;
        EXPECT_TRUE(kestrova::test::well_formed(e.content)) << e.name;
        EXPECT_TRUE(e.deflated) << e.name;
        // All parts carry one and the same modification time.
        EXPECT_EQ(e.mtime, entries.front().mtime) << e.name;
    }
    const std::string& document = entry(entries, "word/document.xml").content;
    // With no blocks, the section properties come directly after the opening body tag.
    EXPECT_NE(document.find("<w:body><w:sectPr>"), std::string::npos);
    const std::string& rels = entry(entries, "word/_rels/document.xml.rels").content;
    EXPECT_TRUE(rels.ends_with(fixed_relationships_end + "</Relationships>"));
    const std::string& core = entry(entries, "docProps/core.xml").content;
    EXPECT_NE(core.find("<dc:creator>Kestrova</dc:creator>"), std::string::npos);
    // The core properties name a creator but hold no creation or modification time.
    EXPECT_EQ(core.find("dcterms:created"), std::string::npos);
    EXPECT_EQ(core.find("dcterms:modified"), std::string::npos);
}

TEST(DocxPackage, RelationshipsFollowDocumentOrderAndMediaHoldTheBytes) {
    // The length 15 counts the 8 signature bytes, the NUL and "binary"; without it the string
    // would end at the NUL.
    const std::string png("\x89PNG\r\n\x1a\n\0binary", 15);
    // Two images claim block 0 and the later one wins. Index 7 matches no block, so that image is
    // left out of the package.
    const auto entries = package_of("[one](http://a/?x=1&y=2)\n\n```mermaid\ng\n```\n\n[two](http://b/\"q\")\n",
                                    {{.index = 0, .png = "unused", .width = 1, .height = 1},
                                     {.index = 0, .png = png, .width = 10, .height = 10},
                                     {.index = 7, .png = "beyond the blocks", .width = 1, .height = 1}});
    // Eight fixed parts and a single picture.
    ASSERT_EQ(entries.size(), 9u);
    EXPECT_EQ(entries.back().name, "word/media/image1.png");
    EXPECT_EQ(entries.back().content, png);
    const std::string& rels = entry(entries, "word/_rels/document.xml.rels").content;
    const std::string type = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    // Ids follow the document: link 1, picture 2, link 3. The file lists hyperlinks before images,
    // so rId3 stands ahead of rId2. Ampersands and quotes in targets are escaped, as they sit in
    // attributes.
    EXPECT_TRUE(rels.ends_with(
        fixed_relationships_end + "<Relationship Id=\"rId1\" Type=\"" + type +
        "hyperlink\" Target=\"http://a/?x=1&amp;y=2\" TargetMode=\"External\"/>" + "<Relationship Id=\"rId3\" Type=\"" +
        type + "hyperlink\" Target=\"http://b/&quot;q&quot;\" TargetMode=\"External\"/>" +
        "<Relationship Id=\"rId2\" Type=\"" + type + "image\" Target=\"media/image1.png\"/></Relationships>"))
        << rels;
    EXPECT_TRUE(kestrova::test::well_formed(rels));
    EXPECT_TRUE(kestrova::test::well_formed(entry(entries, "word/document.xml").content));
}

TEST(DocxPackage, WithoutImagesMermaidStaysCode) {
    const auto entries = package_of("```mermaid\ngraph TD\n```\n");
    // Without a picture there is no media part, only the eight fixed ones.
    EXPECT_EQ(entries.size(), 8u);
    EXPECT_NE(entry(entries, "word/document.xml").content.find("graph TD"), std::string::npos);
}

TEST(DocxPackage, OrderedListsGetTheirOwnNumberingInstances) {
    const auto entries = package_of("5. five\n\npara\n\n1. one\n");
    const std::string& numbering = entry(entries, "word/numbering.xml").content;
    EXPECT_TRUE(kestrova::test::well_formed(numbering));
    // The first ordered list gets instance 3 and the next one 4. Both share abstract numbering 1,
    // so the start override is what lets one begin at 5 and the other at 1.
    EXPECT_NE(numbering.find("<w:num w:numId=\"3\"><w:abstractNumId w:val=\"1\"/><w:lvlOverride w:ilvl=\"0\">"
                             "<w:startOverride w:val=\"5\"/></w:lvlOverride></w:num>"),
              std::string::npos);
    EXPECT_NE(numbering.find("<w:num w:numId=\"4\"><w:abstractNumId w:val=\"1\"/><w:lvlOverride w:ilvl=\"0\">"
                             "<w:startOverride w:val=\"1\"/>"),
              std::string::npos);
    // The hollow bullet is written as a character reference, not as raw UTF-8.
    EXPECT_NE(numbering.find("<w:lvlText w:val=\"&#x25CB;\"/>"), std::string::npos);
}

}  // namespace
}  // namespace kestrova::documents
