/*
 * Covers the path from an uploaded name and its bytes to Markdown files under the project's docs
 * folder. The name helpers are tested alone first; the fixture then runs convert_to_markdown in a
 * fresh project and checks both the relative paths returned and the contents on disk. Later tests
 * place links or files in the way and check that nothing outside the project changes.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "documents/convert.hpp"
#include "documents/docx_package.hpp"
#include "support/office_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::documents {
namespace {

namespace fs = std::filesystem;
using Files = std::vector<std::string>;

class Convert : public ::testing::Test {
protected:
    // Only the project folder is made here; docs is left for the conversion to create. The body
    // may use tmp_, since members are constructed before it runs.
    Convert() { fs::create_directories(project()); }

    fs::path project() const { return tmp_.path() / "proj"; }
    std::string read(const std::string& rel) const { return test::read_file(project() / rel); }

    // Meant for conversions that should succeed. A failure is recorded with its text and gives an
    // empty list, so the caller's comparison fails too instead of reading a missing value. Tests
    // of refusals call convert_to_markdown directly.
    Files convert(std::string_view name, std::string_view data) {
        auto files = convert_to_markdown(project(), name, data);
        EXPECT_TRUE(files.has_value()) << name << ": " << (files ? "" : files.error().text());
        return files.value_or(Files{});
    }

    static std::string docx_with(std::string_view text) {
        return test::docx_of("<w:p><w:r><w:t>" + std::string(text) + "</w:t></w:r></w:p>");
    }

    test::TempDir tmp_;
};

TEST(SanitizeName, BothFormsFollowTheirSteps) {
    // The stem form turns dots into dashes and keeps outer spaces; the sheet form keeps dots and
    // trims blanks, U+3000 included. In both, a run of replaced characters gives one dash and
    // outer dashes go: "Q3: plan?" becomes "Q3- plan-" and then "Q3- plan". If nothing remains,
    // the result is "document" or "sheet-" with the number passed, here 3.
    const std::tuple<std::string_view, NameForm, std::string_view> cases[] = {
        {"Report.final", NameForm::stem, "Report-final"},
        {"Q3: plan?", NameForm::stem, "Q3- plan"},
        {"---", NameForm::stem, "document"},
        {"..", NameForm::stem, "document"},
        {"-notes-", NameForm::stem, "notes"},
        {"a//b**c", NameForm::stem, "a-b-c"},
        {" spaced ", NameForm::stem, " spaced "},
        {"Résumé <2024>", NameForm::stem, "Résumé -2024"},
        {"Q1/Q2", NameForm::sheet, "Q1-Q2"},
        {"v1.2", NameForm::sheet, "v1.2"},
        {"\u3000 Data \t", NameForm::sheet, "Data"},
        {"   ", NameForm::sheet, "sheet-3"},
        {"|", NameForm::sheet, "sheet-3"},
    };
    for (const auto& [name, form, expected] : cases) EXPECT_EQ(sanitize_name(name, form, 3), expected) << name;
}

TEST(DocumentExtension, LastComponentLowerCased) {
    // Both slash kinds separate components, so the dot in "dir.x/notes" doesn't count. A leading
    // dot starts no extension, a trailing one gives an empty extension, and lower-casing reaches
    // beyond ASCII.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Report.final.DOCX", "docx"},
        {"dir.x/notes", ""},
        {".docx", ""},
        {"a\\b.XLSX", "xlsx"},
        {"..", ""},
        {"", ""},
        {"trail.", ""},
        {"ÉTÉ.ÉXT", "éxt"},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(document_extension(name), expected) << name;
}

TEST_F(Convert, NamesComeFromTheStemAndRepeatsAreNumbered) {
    // The order matters, because the cases share one docs folder. "---" takes "document" first, so
    // "...docx", whose stem ".." also reduces to nothing, gets "document-1". The two later reports
    // are numbered after the one that came with a Windows path.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"uploads/Report.final.DOCX", "docs/Report-final.md"},
        {"Q3: plan?.docx", "docs/Q3- plan.md"},
        {"---.docx", "docs/document.md"},
        {"...docx", "docs/document-1.md"},
        {"C:\\Users\\me\\report.docx", "docs/report.md"},
        {"report.docx", "docs/report-1.md"},
        {"report.docx", "docs/report-2.md"},
    };
    for (const auto& [name, path] : cases)
        EXPECT_EQ(convert(name, docx_with("hello")), Files{std::string(path)}) << name;
    EXPECT_EQ(read("docs/report.md"), "hello\n");
    EXPECT_EQ(read("docs/report-2.md"), "hello\n");
}

TEST_F(Convert, TextAndMarkdownAreCopiedByteForByte) {
    using namespace std::string_literals;
    // The s suffix makes a std::string that keeps the bytes after the NUL. Byte order mark, CRLF
    // and NUL must all survive the copy.
    const std::string bytes = "\xEF\xBB\xBFline one\r\nline two\0end"s;
    EXPECT_EQ(convert("notes.TXT", bytes), Files{"docs/notes.txt"});
    EXPECT_EQ(read("docs/notes.txt"), bytes);
    EXPECT_EQ(convert("readme.md", ""), Files{"docs/readme.md"});
    EXPECT_EQ(read("docs/readme.md"), "");
    EXPECT_EQ(convert("empty.docx", docx_with("")), Files{"docs/empty.md"});
    // A document without text gives an empty file, not a lone newline.
    EXPECT_EQ(read("docs/empty.md"), "");
}

TEST_F(Convert, RefusalsKeepTheDocsFolderAndSayWhy) {
    // Each name is converted with empty data, so the last two fail on their content and the others
    // on their extension. Only the start of the message is compared.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {".docx", "unsupported file type: "},
        {"scan.PDF", "unsupported file type: pdf"},
        {"notes", "unsupported file type: "},
        {"empty.docx", "zip error: "},
        {"budget.xlsx", "spreadsheet error: Cannot detect file format"},
    };
    for (const auto& [name, text] : cases) {
        auto files = convert_to_markdown(project(), name, "");
        ASSERT_FALSE(files) << name;
        EXPECT_TRUE(files.error().text().starts_with(text)) << name << ": " << files.error().text();
    }
    // The folder exists after the refusals, but no partial output remains in it.
    EXPECT_TRUE(fs::is_directory(project() / "docs"));
    EXPECT_TRUE(fs::is_empty(project() / "docs"));
}

TEST_F(Convert, WorkbooksOfSeveralSheetsBecomeAFolderOfDistinctNames) {
    const std::string cell = R"(<row r="1"><c r="A1"><v>1</v></c></row>)";
    // The blank name is replaced by its position, counted from 1, hence "sheet-3". " Data" trims
    // to "Data" and collides, and repeats within a workbook count from 2, unlike repeated files,
    // which start at "-1".
    const std::string workbook = test::xlsx_of(
        {{"Summary", cell}, {"Q1/Q2", ""}, {"   ", ""}, {"Data", ""}, {" Data", ""}, {"Data", ""}});
    const Files expected{"docs/budget/Summary.md", "docs/budget/Q1-Q2.md",  "docs/budget/sheet-3.md",
                         "docs/budget/Data.md",    "docs/budget/Data-2.md", "docs/budget/Data-3.md"};
    EXPECT_EQ(convert("budget.xlsx", workbook), expected);
    // The first row serves as the table's header, so even a single row is followed by a separator.
    EXPECT_EQ(read("docs/budget/Summary.md"), "| 1 |\n| --- |\n");
    EXPECT_EQ(read("docs/budget/Q1-Q2.md"), "");
    // A second conversion gets a new folder instead of mixing its sheets with the first one's.
    EXPECT_EQ(convert("budget.xlsx", workbook).front(), "docs/budget-1/Summary.md");
}

TEST_F(Convert, OneSheetOrNoneIsOneFileWhateverItsName) {
    EXPECT_EQ(
        convert(
            "budget.ods",
            test::ods_of(
                {{"Anything",
                  R"(<table:table-row><table:table-cell office:value-type="float" office:value="2"/></table:table-row>)"}})),
        Files{"docs/budget.md"});
    EXPECT_EQ(read("docs/budget.md"), "| 2 |\n| --- |\n");
    // A workbook without sheets still yields one empty file, numbered because budget.md is taken.
    EXPECT_EQ(convert("budget.xlsx", test::xlsx_of({})), Files{"docs/budget-1.md"});
    EXPECT_EQ(read("docs/budget-1.md"), "");
    // The name's extension plays no part in reading the workbook.
    EXPECT_EQ(convert("other.xls", test::xlsx_of({{"S", R"(<row r="1"><c r="A1" t="b"><v>1</v></c></row>)"}})),
              Files{"docs/other.md"});
    EXPECT_EQ(read("docs/other.md"), "| true |\n| --- |\n");
}

TEST_F(Convert, ExistingLinksAreNeverWrittenThrough) {
    const fs::path outside = tmp_.path() / "outside.md";
    test::write_file(outside, "keep");
    fs::create_directories(project() / "docs");
    fs::create_symlink(outside, project() / "docs" / "report.md");
    // This link dangles: fs::exists would report the name as free, and opening it for writing
    // could create the target outside the project. Both linked names must count as taken, which
    // leaves "report-2".
    fs::create_symlink(tmp_.path() / "missing.md", project() / "docs" / "report-1.md");
    EXPECT_EQ(convert("report.docx", docx_with("new")), Files{"docs/report-2.md"});
    EXPECT_EQ(test::read_file(outside), "keep");
    EXPECT_FALSE(fs::exists(tmp_.path() / "missing.md"));
}

TEST_F(Convert, ADocsFolderLeadingOutsideTheProjectIsRefused) {
    fs::create_directories(tmp_.path() / "elsewhere");
    fs::create_directory_symlink(tmp_.path() / "elsewhere", project() / "docs");
    auto files = convert_to_markdown(project(), "notes.txt", "text");
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error().kind, DocxError::Kind::io);
    // The refusal has to come before anything is written through the link.
    EXPECT_TRUE(fs::is_empty(tmp_.path() / "elsewhere"));
}

TEST_F(Convert, AFileInTheWayOfDocsIsAnIoError) {
    test::write_file(project() / "docs", "a file");
    auto files = convert_to_markdown(project(), "notes.txt", "text");
    ASSERT_FALSE(files);
    EXPECT_TRUE(files.error().text().starts_with("io error: ")) << files.error().text();
}

}  // namespace
}  // namespace kestrova::documents
