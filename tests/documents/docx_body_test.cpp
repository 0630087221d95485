/*
 * Feeds Markdown through parse_markdown and write_blocks and compares the WordprocessingML that
 * comes out, as whole bodies for short inputs and as fragments for tables and pictures. The
 * helpers below build the expected markup, so a change to the writer's output has to be repeated
 * in them. Besides the text, the returned DocxBody carries the hyperlinks, media, image ids and
 * ordered lists, which are checked too.
 */
#include <gtest/gtest.h>

#include "documents/docx_body.hpp"
#include "documents/markdown_events.hpp"
#include "support/zip_xml_reader.hpp"

namespace kestrova::documents {
namespace {

// The diagram map is built from the same list that goes on to write_blocks, so the two always
// agree.
DocxBody body_of(std::string_view markdown, const std::vector<MermaidImage>& images = {}) {
    const auto map = build_diagram_map(images);
    return write_blocks(parse_markdown(markdown), map, images);
}

// Nothing is escaped here, so callers pass text as it should stand in the XML, such as "x&lt;y".
// The properties element is left out when there are none.
std::string run(std::string_view text, std::string_view properties = "") {
    std::string out = "<w:r>";
    if (!properties.empty()) out += "<w:rPr>" + std::string(properties) + "</w:rPr>";
    return out + "<w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r>";
}

std::string hyperlink(std::string_view id, std::string_view text) {
    return "<w:hyperlink r:id=\"" + std::string(id) + "\"><w:r><w:rPr><w:rStyle w:val=\"Hyperlink\"/></w:rPr>" +
           "<w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r></w:hyperlink>";
}

// Spacing belongs to the edges of a code block: the first line has the space before, the last the
// space after, a single line both, and lines between pass an empty string.
std::string code_line(std::string_view text, std::string_view spacing) {
    std::string out = "<w:p><w:pPr><w:pStyle w:val=\"Code\"/>";
    if (!spacing.empty()) out += "<w:spacing " + std::string(spacing) + "/>";
    return out + "</w:pPr>" + run(text) + "</w:p>";
}

// Leaves the paragraph open after its properties, so the caller appends the runs and the closing
// tag.
std::string list_paragraph(int level, int num_id) {
    return "<w:p><w:pPr><w:pStyle w:val=\"ListParagraph\"/><w:numPr><w:ilvl w:val=\"" + std::to_string(level) +
           "\"/><w:numId w:val=\"" + std::to_string(num_id) + "\"/></w:numPr></w:pPr>";
}

// Whole bodies for the inline and block forms whose exact markup matters.
TEST(DocxBody, WritesTheMarkupOfEachForm) {
    struct Case {
        std::string markdown;
        std::string body;
    };
    const std::string p = "<w:p>";
    // A soft line break becomes a run holding one space. Emphasis inside a link splits it into
    // several hyperlinks, each with its own id. Control characters and U+FFFE are dropped, since
    // XML 1.0 doesn't allow them. An empty code block writes nothing, an HTML block disappears
    // with its content, inline tags go but their text stays, and an image falls back to its alt
    // text.
    const Case cases[] = {
        {"Line one\nline two\n", p + run("Line one") + run(" ") + run("line two") + "</w:p>"},
        {"**bold *both* bold**\n",
         p + run("bold ", "<w:b/>") + run("both", "<w:b/><w:i/>") + run(" bold", "<w:b/>") + "</w:p>"},
        {"[a*b*c](http://x)\n",
         p + hyperlink("rId1", "a") + hyperlink("rId2", "b") + hyperlink("rId3", "c") + "</w:p>"},
        {"say `x<y` ~~gone~~\n", p + run("say ") + run("x&lt;y", "<w:rStyle w:val=\"CodeChar\"/>") + run(" ") +
                                     run("gone", "<w:strike/>") + "</w:p>"},
        {"a < b & c\n", p + run("a &lt; b &amp; c") + "</w:p>"},
        {"ctl\x01\x1f"
         "x\xEF\xBF\xBEy\n",
         p + run("ctlxy") + "</w:p>"},
        {"```\n```\n", ""},
        {"```js\none\ntwo\r\nthree\n```\n",
         code_line("one", "w:before=\"120\"") + code_line("two", "") + code_line("three", "w:after=\"120\"")},
        {"    only\n", code_line("only", "w:before=\"120\" w:after=\"120\"")},
        {"# Title\n", "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr>" + run("Title") + "</w:p>"},
        {"> quoted\n", "<w:p><w:pPr><w:pStyle w:val=\"BlockQuote\"/></w:pPr>" + run("quoted") + "</w:p>"},
        {"> > deeper\n",
         "<w:p><w:pPr><w:pStyle w:val=\"BlockQuote\"/><w:ind w:left=\"864\"/></w:pPr>" + run("deeper") + "</w:p>"},
        {"- [x] done\n", list_paragraph(0, 1) + run("\u2611 ") + run("done") + "</w:p>"},
        {"- [ ] open\n", list_paragraph(0, 1) + run("\u2610 ") + run("open") + "</w:p>"},
        {"- a\n  - b\n", list_paragraph(0, 1) + run("a") + "</w:p>" + list_paragraph(1, 1) + run("b") + "</w:p>"},
        {"<div>\nhidden\n</div>\n\nx <b>bold</b> y\n", p + run("x ") + run("bold") + run(" y") + "</w:p>"},
        {"![plan](plan.png)\n", p + run("plan") + "</w:p>"},
        {"---\n",
         "<w:p><w:pPr><w:spacing w:before=\"200\" w:after=\"200\"/><w:pBdr><w:bottom w:val=\"single\" w:sz=\"4\" "
         "w:space=\"1\" w:color=\"D1D5DB\"/></w:pBdr></w:pPr></w:p>"},
    };
    for (const Case& c : cases) {
        const DocxBody body = body_of(c.markdown);
        EXPECT_EQ(body.body, c.body) << c.markdown;
        // The wrapper supplies the single root that a document needs and declares the prefixes
        // used in the fragment.
        EXPECT_TRUE(kestrova::test::well_formed("<w:body xmlns:w=\"w\" xmlns:r=\"r\">" + body.body + "</w:body>"))
            << c.markdown;
    }
}

TEST(DocxBody, TablesShadeEvenRowsAndAlignColumns) {
    // The first body row has code and a link to show that cells keep only plain text; the last row
    // is one cell short.
    const DocxBody body = body_of("| L | C | R |\n|:--|:-:|--:|\n| `a` | [b](u) | c |\n| d | e | f |\n| g | h |\n");
    const std::string& b = body.body;
    EXPECT_TRUE(body.hyperlinks.empty()) << "links in cells are plain text";
    EXPECT_NE(b.find("<w:tr><w:trPr><w:tblHeader/></w:trPr>"), std::string::npos);
    EXPECT_NE(b.find("w:fill=\"2E74B5\"/></w:tcPr><w:p><w:pPr><w:spacing w:after=\"0\" w:line=\"240\" "
                     "w:lineRule=\"auto\"/></w:pPr>" +
                     run("L", "<w:b/><w:color w:val=\"FFFFFF\"/>")),
              std::string::npos);
    // Row 1 unshaded and with plain cell text, row 2 shaded, row 3 unshaded and kept short.
    EXPECT_NE(b.find("<w:tr><w:tc><w:p><w:pPr><w:spacing w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/></w:pPr>" +
                     run("a") + "</w:p></w:tc>"),
              std::string::npos);
    EXPECT_NE(b.find(run("b")), std::string::npos);
    auto count = [&](std::string_view what) {
        std::size_t n = 0;
        for (std::size_t at = b.find(what); at != std::string::npos; at = b.find(what, at + 1)) ++n;
        return n;
    };
    // Only the three cells of row 2 are shaded.
    EXPECT_EQ(count("F9FAFB"), 3u);
    // A cell's shading is written ahead of its text. The first fill therefore falls after "c" and
    // before "d", and the last one before "f"; with a count of three, that puts one fill on each
    // cell of row 2.
    EXPECT_LT(b.find(run("c")), b.find("F9FAFB"));
    EXPECT_GT(b.find(run("d")), b.find("F9FAFB"));
    EXPECT_LT(b.rfind("F9FAFB"), b.find(run("f")));
    EXPECT_GT(b.find(run("g")), b.find(run("f")));
    // Every row has the centre and right alignment in its middle and last cell.
    EXPECT_EQ(count("<w:jc w:val=\"center\"/>"), 4u);
    EXPECT_EQ(count("<w:jc w:val=\"right\"/>"), 4u);  // the parser gives the short row its third cell
    // Left alignment writes no element at all, even though the column asks for it with ":--".
    EXPECT_EQ(count("<w:jc w:val=\"left\"/>"), 0u);
}

TEST(DocxBody, MermaidBlocksBecomePicturesByOrdinal) {
    // The images are listed out of document order on purpose, so they have to be placed by index
    // and not by position.
    const std::vector<MermaidImage> images = {{.index = 2, .png = "PNG-two", .width = 800, .height = 600},
                                              {.index = 0, .png = "PNG-zero", .width = 400, .height = 300}};
    // Only fences whose info string is exactly "mermaid" are counted, including the one inside the
    // list item. Graph A is 0, graph B is 1 and graph C is 2; if the other two fences counted,
    // graph C would be 4 and find no image.
    const DocxBody body = body_of(
        "```mermaid\ngraph A\n```\n\n```Mermaid\nnot counted\n```\n\n```mermaid title\nnot counted\n```\n\n"
        "- item\n\n  ```mermaid\n  graph B\n  ```\n\n```mermaid\ngraph C\n```\n",
        images);
    ASSERT_EQ(body.media.size(), 2u);
    // Files and ids are numbered in the order the pictures appear in the document, so the image
    // with index 0 comes first although it was given second.
    EXPECT_EQ(body.media[0].file_name, "image1.png");
    EXPECT_EQ(body.media[0].bytes, "PNG-zero");
    EXPECT_EQ(body.media[1].file_name, "image2.png");
    EXPECT_EQ(body.media[1].bytes, "PNG-two");
    EXPECT_EQ(body.image_ids, (std::vector<std::string>{"rId1", "rId2"}));
    const std::string& b = body.body;
    EXPECT_EQ(b.find("graph A"), std::string::npos);
    EXPECT_NE(b.find("graph B"), std::string::npos) << "ordinal 1 has no image";
    EXPECT_EQ(b.find("graph C"), std::string::npos);
    // The fences that aren't counted stay in the text as code.
    EXPECT_NE(b.find("not counted"), std::string::npos);
    // 400 by 300 pixels at 9525 units each fit the page unscaled.
    EXPECT_NE(b.find("<wp:extent cx=\"3810000\" cy=\"2857500\"/><wp:docPr id=\"1\" name=\"Image 1\"/>"),
              std::string::npos);
    // 800 pixels would be 7620000 units wide, so the width is held at 5943600 and the height
    // becomes 600/800 of that, 4457700.
    EXPECT_NE(b.find("<wp:extent cx=\"5943600\" cy=\"4457700\"/><wp:docPr id=\"2\" name=\"Image 2\"/>"),
              std::string::npos);
    EXPECT_NE(b.find("<a:blip r:embed=\"rId2\"/>"), std::string::npos);
    EXPECT_TRUE(kestrova::test::well_formed("<w:body xmlns:w=\"w\" xmlns:r=\"r\" xmlns:wp=\"wp\">" + b + "</w:body>"));
}

TEST(DocxBody, PictureExtentFitsTheTextArea) {
    struct Case {
        std::uint32_t w, h;
        std::uint64_t cx, cy;
    };
    // A pixel is 9525 units, and the limits are 5943600 wide and 8229600 high. 624 pixels fit the
    // width exactly, while 625 scale the height from 952500 to 950976. 500 by 2000 is limited by
    // height, a factor of 0.432, which gives 2057400. Zero must not cause a division by zero, and
    // the largest sides overflow 32 bits once multiplied.
    const Case cases[] = {
        {800, 600, 5943600, 4457700},
        {400, 300, 3810000, 2857500},
        {500, 2000, 2057400, 8229600},
        {624, 100, 5943600, 952500},
        {625, 100, 5943600, 950976},
        {0, 0, 0, 0},
        {4294967295u, 4294967295u, 5943600, 5943600},
    };
    for (const Case& c : cases) {
        const Extent e = picture_extent(c.w, c.h);
        EXPECT_EQ(e.cx, c.cx) << c.w << "x" << c.h;
        EXPECT_EQ(e.cy, c.cy) << c.w << "x" << c.h;
    }
}

// Blocks inside list items must not nest a paragraph or table inside the item's paragraph.
TEST(DocxBody, BlocksInsideListItemsStayWellFormed) {
    const std::string markdowns[] = {
        "- item\n\n  ```\n  code\n  ```\n\n  after\n",
        "1. one\n   # heading\n   ---\n2. two\n",
        "- a\n\n  | x |\n  |---|\n  | y |\n\n  tail\n",
        "> - quoted item\n>   > inner quote\n",
        "- a\n  1. b\n     - c\n- d\n",
    };
    for (const std::string& md : markdowns) {
        const DocxBody body = body_of(md);
        const std::string doc = "<w:body xmlns:w=\"w\" xmlns:r=\"r\">" + body.body + "</w:body>";
        EXPECT_TRUE(kestrova::test::well_formed(doc)) << md << "\n" << body.body;
        // A paragraph or table directly inside a paragraph is still well-formed XML, so the check
        // above can't catch it and the markup is searched instead.
        EXPECT_EQ(body.body.find("<w:p><w:p>"), std::string::npos) << md;
        EXPECT_EQ(body.body.find("<w:p><w:tbl>"), std::string::npos) << md;
    }
}

TEST(DocxBody, EachOrderedListCountsFromItsOwnStart) {
    // The plain paragraph ends the first list, so "1. one" opens a second, and the indented item a
    // third at level 1. "4." only continues the first list and gets no entry of its own.
    const DocxBody body = body_of("3. three\n4. four\n\ntext\n\n1. one\n   1. nested\n");
    ASSERT_EQ(body.ordered_lists.size(), 3u);
    EXPECT_EQ(body.ordered_lists[0].start, 3u);
    EXPECT_EQ(body.ordered_lists[0].level, 0u);
    EXPECT_EQ(body.ordered_lists[1].start, 1u);
    EXPECT_EQ(body.ordered_lists[2].level, 1u);
    // With a shared id the second list would belong to the first one's numbering.
    EXPECT_NE(body.ordered_lists[0].num_id, body.ordered_lists[1].num_id);
    // The id recorded for a list must be the one its paragraphs refer to, or its start value would
    // apply to nothing.
    EXPECT_NE(body.body.find(list_paragraph(0, static_cast<int>(body.ordered_lists[0].num_id)) + run("three")),
              std::string::npos);
    EXPECT_NE(body.body.find(list_paragraph(1, static_cast<int>(body.ordered_lists[2].num_id)) + run("nested")),
              std::string::npos);
}

}  // namespace
}  // namespace kestrova::documents
