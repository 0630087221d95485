/*
 * Converts small Word packages built in memory with docx_to_markdown and compares the exact
 * Markdown or the kind of error that comes back. The layout tests send a body fragment through
 * markdown_of, which wraps it with test::docx_of, while tests of a missing or broken main part
 * build the archive with test::zip_of. The last test writes a package with markdown_to_docx and
 * reads it back. No state is shared, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include "documents/docx_package.hpp"
#include "documents/docx_reader.hpp"
#include "support/office_fixtures.hpp"

namespace kestrova::documents {
namespace {

// Text and style are pasted in unescaped, so a caller must pass valid XML. Empty text gives a
// paragraph without a run, and an empty style one without properties.
std::string paragraph(std::string_view text, std::string_view style = {}) {
    std::string p = "<w:p>";
    if (!style.empty()) p += "<w:pPr><w:pStyle w:val=\"" + std::string(style) + "\"/></w:pPr>";
    if (!text.empty()) p += "<w:r><w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r>";
    return p + "</w:p>";
}

// A failed conversion is recorded without stopping the test, and the placeholder returned then
// makes the caller's comparison fail too.
std::string markdown_of(std::string_view body) {
    auto markdown = docx_to_markdown(test::docx_of(body));
    EXPECT_TRUE(markdown.has_value()) << (markdown ? "" : markdown.error().text());
    return markdown.value_or("<failed>");
}

TEST(DocxReader, ParagraphsHeadingsAndBlankLines) {
    // Empty paragraphs at the start and end vanish, and two in a row between texts give one blank
    // line. Levels 1 to 3 become headings and "heading 2" is accepted, but "heading1", "Title" and
    // level 4 stay plain text. A heading without text still keeps its marks.
    const std::pair<std::string, std::string> cases[] = {
        {"<w:p/><w:p></w:p>" + paragraph("Intro", "Heading1") + paragraph("First") + paragraph("Second") +
             "<w:p/><w:p/>" + paragraph("Third") + "<w:p/>",
         "# Intro\nFirst\nSecond\n\nThird\n"},
        {paragraph("four", "Heading4") + paragraph("title", "Title") + paragraph("two", "heading 2") +
             paragraph("three", "Heading3") + paragraph("lower", "heading1"),
         "four\ntitle\n## two\n### three\nlower\n"},
        {paragraph("", "Heading2") + paragraph("  padded\t"), "## \npadded\n"},
        {"<w:p/>", ""},
        {"", ""},
    };
    for (const auto& [body, expected] : cases) EXPECT_EQ(markdown_of(body), expected) << body;
}

TEST(DocxReader, RunsTakeTheirOwnBoldAndItalicAndOnlyTextElements) {
    const std::string runs =
        "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>a</w:t></w:r><w:r><w:rPr><w:i/></w:rPr><w:t>b</w:t></w:r>"
        "<w:r><w:t>c</w:t></w:r></w:p>"
        "<w:p><w:r><w:rPr><w:b w:val=\"false\"/><w:i w:val=\"0\"/></w:rPr><w:t>plain</w:t></w:r>"
        "<w:r><w:rPr><w:b w:val=\"off\"/><w:i w:val=\"1\"/></w:rPr><w:t>both</w:t></w:r></w:p>"
        "<w:p><w:r><w:t>AT&amp;T &#x263A; <![CDATA[<raw>]]></w:t><w:tab/><w:t>joined</w:t></w:r>"
        "<w:r><w:instrText>PAGE</w:instrText><w:delText>gone</w:delText></w:r>"
        "<w:hyperlink><w:r><w:t>-link</w:t></w:r></w:hyperlink><x:r><x:t>foreign</x:t></x:r></w:p>";
    // The values "false" and "0" switch a property off, but "off" leaves bold on, hence three
    // stars around "both". The tab adds nothing between <raw> and "joined", and field codes,
    // deleted text and the x: elements are dropped.
    EXPECT_EQ(markdown_of(runs), "**a***b*c\nplain***both***\nAT&T \u263A <raw>joined-link\n");
}

TEST(DocxReader, TablesArePaddedEscapedAndFollowedByABlankLine) {
    const std::string table =
        paragraph("before") +
        "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>x</w:t></w:r></w:p><w:p><w:r><w:t>y</w:t></w:r></w:p></w:tc>"
        "<w:tc><w:p><w:r><w:t>b|c</w:t></w:r></w:p></w:tc></w:tr>"
        "<w:tr><w:tc><w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t> c </w:t></w:r></w:p></w:tc></w:tr>"
        "</w:tbl>" +
        paragraph("after") + "<w:tbl></w:tbl>";
    // Two paragraphs in one cell are joined by a space, a heading style inside a cell is ignored,
    // and the short second row is padded to two columns. The empty table adds no output.
    EXPECT_EQ(markdown_of(table), "before\n| x y | b\\|c |\n| --- | --- |\n| c |  |\n\nafter\n");
}

TEST(DocxReader, FailuresNameTheirKind) {
    // A readable archive without word/document.xml still counts as a zip error, mismatched tags as
    // an xml error, and a byte that is not UTF-8 as an io error.
    const std::pair<std::string, DocxError::Kind> cases[] = {
        {"", DocxError::Kind::zip},
        {"not a zip archive", DocxError::Kind::zip},
        {test::zip_of({{"xl/workbook.xml", "<workbook/>"}}), DocxError::Kind::zip},
        {test::zip_of({{"word/document.xml", "<w:document><w:body></w:document>"}}), DocxError::Kind::xml},
        {test::zip_of({{"word/document.xml", "<w:document>\xff</w:document>"}}), DocxError::Kind::io},
    };
    for (const auto& [data, kind] : cases) {
        auto markdown = docx_to_markdown(data);
        ASSERT_FALSE(markdown);
        EXPECT_EQ(markdown.error().kind, kind) << markdown.error().text();
    }
    EXPECT_TRUE(docx_to_markdown("").error().text().starts_with("zip error: "));
}

TEST(DocxReader, EntitiesOfADocumentTypeAreNeverExpanded) {
    std::string laughs = "<!DOCTYPE w:document [<!ENTITY lol \"lol\">";
    for (int i = 1; i < 10; ++i) {
        laughs += "<!ENTITY lol" + std::to_string(i) + " \"";
        // Each level names the one below ten times, so lol9 would expand to 10^9 copies of "lol".
        for (int k = 0; k < 10; ++k) laughs += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
        laughs += "\">";
    }
    laughs += "<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]>";
    const std::string document =
        std::string(test::xml_head) + laughs +
        R"(<w:document xmlns:w="x"><w:body><w:p><w:r><w:t>&lol9;&xxe;</w:t></w:r></w:p></w:body></w:document>)";
    auto markdown = docx_to_markdown(test::zip_of({{"word/document.xml", document}}));
    // Refusing the document is as acceptable as leaving the entities unexpanded, so the checks
    // apply just to a successful result.
    if (markdown) {
        EXPECT_LT(markdown->size(), 100u);
        EXPECT_EQ(markdown->find("root:"), std::string::npos);
    }
}

TEST(DocxReader, TheBodyPartIsReadUnderItsCap) {
    std::string body;
    while (body.size() < (2u << 20)) body += paragraph("filler");
    // The body is at least 2 MiB and the cap 1 MiB, so reading must stop with an io error.
    auto markdown = docx_to_markdown(test::docx_of(body), 1 << 20);
    ASSERT_FALSE(markdown);
    EXPECT_EQ(markdown.error().kind, DocxError::Kind::io);
}

TEST(DocxReader, ExportedDocumentsReadBack) {
    const std::string source =
        "# Title\n\nSome **bold** and *italic* text.\n\n## Part\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nEnd.\n";
    auto package = markdown_to_docx(source, {});
    ASSERT_TRUE(package) << package.error().text();
    // Header cells are written bold.
    auto markdown = docx_to_markdown(*package);
    ASSERT_TRUE(markdown) << markdown.error().text();
    // The blank lines of the source between paragraphs and headings are not restored; the one
    // after the table comes from the table itself.
    EXPECT_EQ(
        *markdown,
        "# Title\nSome **bold** and *italic* text.\n## Part\n| **a** | **b** |\n| --- | --- |\n| 1 | 2 |\n\nEnd.\n");
}

}  // namespace
}  // namespace kestrova::documents
