/*
 * Converts XLSX, ODS, XLSB and XLS workbooks with spreadsheet_to_markdown and checks the Markdown
 * of each sheet or the error text. Successful cases go through converted, which reduces the result
 * to pairs of name and table; tests that expect a failure call the converter directly, because
 * converted records an error as a test failure. One grid is stored in XLSX, XLSB and XLS form and
 * must give the same constant table, so changing that table touches three readers. Workbooks are
 * mostly built in memory, except for workbook.xls, which is read from the test data directory.
 * Small SpreadsheetLimits let the limit tests fail early.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "documents/spreadsheet.hpp"
#include "support/office_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/test_paths.hpp"
#include "xls_fixture.hpp"

namespace kestrova::documents {
namespace {

using test::FixtureSheet;
using test::XlsbRecords;

// Sheets keep their workbook order, and pairs rather than a map let two sheets share a name. On an
// error the result is empty, so callers that index into it must check the size or use at().
std::vector<std::pair<std::string, std::string>> converted(std::string_view workbook,
                                                           const SpreadsheetLimits& limits = {}) {
    auto sheets = spreadsheet_to_markdown(workbook, limits);
    EXPECT_TRUE(sheets.has_value()) << (sheets ? "" : sheets.error().text());
    std::vector<std::pair<std::string, std::string>> out;
    if (sheets) {
        for (auto& s : *sheets) out.emplace_back(s.name, s.markdown);
    }
    return out;
}

TEST(CellText, NumbersAreWholeDigitsOrTheShortestPositionalText) {
    // Negative zero loses its sign, and neither very small nor very large values use an exponent.
    // The literal 9223372036854775807.0 rounds to 2^63 as a double, one past the largest signed
    // 64-bit integer, so this case catches a conversion that goes through that type without a
    // range check.
    const std::pair<double, std::string_view> cases[] = {
        {42.0, "42"},
        {-0.0, "0"},
        {42.5, "42.5"},
        {-7.0, "-7"},
        {1e-7, "0.0000001"},
        {0.1, "0.1"},
        {1e20, "100000000000000000000"},
        {1e21, "1000000000000000000000"},
        {9223372036854775807.0, "9223372036854775808"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(float_text(value), text) << value;
    // Punctuation goes and the words are joined in mixed case: DIV and 0 give Div0, GETTING and
    // DATA give GettingData.
    EXPECT_EQ(error_name("#DIV/0!"), "Div0");
    EXPECT_EQ(error_name("#GETTING_DATA"), "GettingData");
}

TEST(SheetTable, RangeStartsAtTheFirstValuedRowAndColumnAndKeepsBlankRows) {
    // C3 and A5: columns A..C, rows 3..5.
    const SpreadsheetLimits limits{.sheet_cells = 100};
    // Positions are zero-based, row first, so {2, 2} is C3 and {4, 0} is A5. The box around both
    // is 3 by 3, and its 9 cells fit the limit of 100. Row 4 holds no value but still gets a line.
    auto table = sheet_table({{2, 2, "c3"}, {4, 0, "a5"}}, limits);
    ASSERT_TRUE(table);
    EXPECT_EQ(*table, "|  |  | c3 |\n| --- | --- | --- |\n|  |  |  |\n| a5 |  |  |\n");
    EXPECT_EQ(sheet_table({}, limits).value(), "");
    // A text that would break the row is escaped.
    EXPECT_EQ(sheet_table({{0, 0, "a|b\r\nc\nd"}}, limits).value(), "| a\\|b<br>c<br>d |\n| --- |\n");
    // Two cells far apart would make a table of billions of cells.
    auto huge = sheet_table({{0, 0, "a"}, {1'048'575, 16'383, "z"}}, {.sheet_cells = 1000});
    ASSERT_FALSE(huge);
    EXPECT_NE(huge.error().text().find("too large"), std::string::npos);
}

// The grid begins at C3 in the source sheets, so the table also shows that leading empty rows and
// columns are cut. Dates stay serial numbers here: 45292 is 1 January 2024 and the .5 is noon. The
// first field of the last row is blank because its source cell has no value.
const std::string offset_table_with_serial_dates =
    "| date | 45292 | 45292.5 |\n"
    "| --- | --- | --- |\n"
    "| false | Div0 | a\\|b |\n"
    "| x<br>y | NA | 0.0000001 |\n"
    "|  | -7 | 100000000000000000000 |\n";

TEST(Xlsx, ValueKindsOffsetRangesAndEverySheetInOrder) {
    // Row 3 is missing and must come out as a blank line, A4 is missing and leaves an empty field,
    // and 3.0 is printed as 3. The shared string indexes 1 and 2 pick "Name" and "Qty".
    const std::string spec_example =
        R"(<row r="1"><c r="A1" t="s"><v>1</v></c><c r="B1" t="s"><v>2</v></c></row>)"
        R"(<row r="2"><c r="A2" t="inlineStr"><is><t>Pen</t></is></c><c r="B2"><v>3.0</v></c></row>)"
        R"(<row r="4"><c r="B4" t="b"><v>1</v></c></row>)";
    // Cells with a formula give their cached value, not the formula text. The two rich text runs
    // of C5 are joined, and the line break between x and y is spliced in between raw strings so
    // that the XML holds a real newline, which becomes <br>. C6 has a style and no value, so it
    // counts as empty.
    const std::string kinds =
        R"(<row r="3"><c r="C3" t="s"><v>0</v></c><c r="D3" s="1"><v>45292</v></c><c r="E3"><v>45292.5</v></c></row>)"
        R"(<row r="4"><c r="C4" t="b"><v>0</v></c><c r="D4" t="e"><f>1/0</f><v>#DIV/0!</v></c>)"
        R"(<c r="E4" t="str"><f>"a|b"</f><v>a|b</v></c></row>)"
        R"(<row r="5"><c r="C5" t="inlineStr"><is><r><t>x</t></r><r><t>)"
        "\n"
        R"(y</t></r></is></c><c r="D5" t="e"><v>#N/A</v></c><c r="E5"><v>1E-7</v></c></row>)"
        R"(<row r="6"><c r="C6" s="2"/><c r="D6"><v>-7</v></c><c r="E6"><v>1E+20</v></c></row>)";
    // Two sheets are both called "Data" to show that neither replaces the other. The last sheet
    // holds one styled cell without a value, which gives an empty table rather than a row of
    // blanks.
    const std::string workbook = test::xlsx_of({{"Data", spec_example},
                                                {"Data", kinds},
                                                {"", ""},
                                                {"Hidden & empty", R"(<row r="9"><c r="A9" s="3"/></row>)"}},
                                               {"date", "Name", "Qty"});
    EXPECT_EQ(converted(workbook), (std::vector<std::pair<std::string, std::string>>{
                                       {"Data", "| Name | Qty |\n| --- | --- |\n| Pen | 3 |\n|  |  |\n|  | true |\n"},
                                       {"Data", offset_table_with_serial_dates},
                                       {"", ""},
                                       {"Hidden & empty", ""}}));
}

TEST(Xlsx, CellsWithoutReferencesFollowTheirNeighbours) {
    // A row or cell without a reference takes the place after the one before it. The second row
    // jumps to B2 for 3, so the next cell lands in C2, and the first row is padded to three
    // columns.
    const std::string workbook = test::xlsx_of(
        {{"S", R"(<row><c><v>1</v></c><c><v>2</v></c></row><row><c r="B2"><v>3</v></c><c><v>4</v></c></row>)"}});
    EXPECT_EQ(converted(workbook).at(0).second, "| 1 | 2 |  |\n| --- | --- | --- |\n|  | 3 | 4 |\n");
}

TEST(Ods, ValueKindsRepeatsAndIsoDates) {
    // The two repeated empty rows and the two skipped columns put the first value at C3. Typed
    // attributes win over the displayed text, so the date is 2024-01-01 and not 01/01/24, and the
    // float is 45292.5 and not x. An error type overrides the float value 0 beside it. The
    // repeated row with -7 is written twice, while the empty tail, which brings the sheet to
    // 1048576 rows, adds nothing.
    const std::string kinds =
        R"(<table:table-row table:number-rows-repeated="2"><table:table-cell table:number-columns-repeated="5"/></table:table-row>)"
        R"(<table:table-row><table:table-cell table:number-columns-repeated="2"/>)"
        R"(<table:table-cell office:value-type="string"><text:p>date</text:p></table:table-cell>)"
        R"(<table:table-cell office:value-type="date" office:date-value="2024-01-01"><text:p>01/01/24</text:p></table:table-cell>)"
        R"(<table:table-cell office:value-type="float" office:value="45292.5"><text:p>x</text:p></table:table-cell></table:table-row>)"
        R"(<table:table-row><table:table-cell table:number-columns-repeated="2"/>)"
        R"(<table:table-cell office:value-type="boolean" office:boolean-value="false"><text:p>FALSE</text:p></table:table-cell>)"
        R"(<table:table-cell table:formula="of:=1/0" office:value-type="float" office:value="0" calcext:value-type="error"><text:p>#DIV/0!</text:p></table:table-cell>)"
        R"(<table:table-cell table:formula="of:=&quot;a|b&quot;" office:value-type="string"><text:p>a|<text:span>b</text:span></text:p></table:table-cell></table:table-row>)"
        R"(<table:table-row><table:table-cell table:number-columns-repeated="2"/>)"
        R"(<table:table-cell office:value-type="string"><text:p>x</text:p><text:p>y</text:p></table:table-cell>)"
        R"(<table:table-cell office:value-type="string" calcext:value-type="error"><text:p>#N/A</text:p></table:table-cell>)"
        R"(<table:table-cell office:value-type="float" office:value="1E-07"/></table:table-row>)"
        R"(<table:table-row table:number-rows-repeated="2"><table:table-cell table:number-columns-repeated="3"/>)"
        R"(<table:table-cell office:value-type="float" office:value="-7"/>)"
        R"(<table:table-cell office:value-type="time" office:time-value="PT12H00M00S"/></table:table-row>)"
        // The usual tail of a sheet: every remaining row, empty.
        R"(<table:table-row table:number-rows-repeated="1048569"><table:table-cell table:number-columns-repeated="16384"/></table:table-row>)";
    // The space element stands for three spaces and the tab element for a tab character. The
    // annotation sits inside the paragraph, but its text must not leak into the cell.
    const std::string spaced =
        R"(<table:table-row><table:table-cell office:value-type="string"><text:p>a<text:s text:c="3"/>b<text:tab/>c<office:annotation><text:p>note</text:p></office:annotation></text:p></table:table-cell></table:table-row>)";
    const std::string workbook = test::ods_of({{"Kinds", kinds}, {"Kinds", spaced}, {"", ""}});
    EXPECT_EQ(converted(workbook),
              (std::vector<std::pair<std::string, std::string>>{{"Kinds",
                                                                 "| date | 2024-01-01 | 45292.5 |\n"
                                                                 "| --- | --- | --- |\n"
                                                                 "| false | Div0 | a\\|b |\n"
                                                                 "| x<br>y | NA | 0.0000001 |\n"
                                                                 "|  | -7 | PT12H00M00S |\n"
                                                                 "|  | -7 | PT12H00M00S |\n"},
                                                                {"Kinds", "| a   b\tc |\n| --- |\n"},
                                                                {"", ""}}));
}

TEST(Ods, RepeatedValuesPastTheCellLimitFailInsteadOfExpanding) {
    // One short row stands for 1,000,000 times 16,384 valued cells, over 16 billion, against a
    // limit of 100,000. Unlike the empty tail of a sheet, these cells hold values and cannot be
    // skipped.
    const std::string row =
        R"(<table:table-row table:number-rows-repeated="1000000"><table:table-cell table:number-columns-repeated="16384" office:value-type="float" office:value="1"/></table:table-row>)";
    auto sheets = spreadsheet_to_markdown(test::ods_of({{"Bomb", row}}),
                                          {.part_bytes = 1 << 20, .sheet_cells = 100'000});
    ASSERT_FALSE(sheets);
    EXPECT_EQ(sheets.error().kind, DocxError::Kind::message);
    EXPECT_EQ(sheets.error().text(), "sheet has too many cells");
}

TEST(Xlsb, RecordsGiveTheSameTableAsTheXmlWorkbook) {
    // Packs an integer into the upper 30 bits of an RK number, with bit 1 marking it as an
    // integer. The shift is done on the unsigned value so that -7 keeps its bit pattern.
    const auto rk_int = [](std::int32_t v) { return XlsbRecords::u32((static_cast<std::uint32_t>(v) << 2) | 2); };
    XlsbRecords sheet;
    // A 0x0000 record sets the zero-based row for the cells after it, so 2 means row 3 and the
    // records must stay in this order. The other types choose how the payload is read: a shared
    // string index, a packed or full number, a boolean, an error code, or inline text. The formula
    // results carry trailing bytes that must not end up in the value.
    sheet.record(0x0000, XlsbRecords::u32(2) + std::string(8, '\0'))
        .record(0x0007, XlsbRecords::cell(2) + XlsbRecords::u32(0))
        .record(0x0002, XlsbRecords::cell(3) + rk_int(45292))
        .record(0x0005, XlsbRecords::cell(4) + XlsbRecords::f64(45292.5))
        .record(0x0000, XlsbRecords::u32(3))
        .record(0x0004, XlsbRecords::cell(2) + std::string(1, '\0'))
        .record(0x0003, XlsbRecords::cell(3) + std::string(1, '\x07'))
        .record(0x0008, XlsbRecords::cell(4) + XlsbRecords::wide("a|b") + std::string(2, '\0'))
        .record(0x0000, XlsbRecords::u32(4))
        .record(0x0006, XlsbRecords::cell(2) + XlsbRecords::wide("x\ny"))
        .record(0x000B, XlsbRecords::cell(3) + std::string(1, '\x2A'))
        .record(0x0005, XlsbRecords::cell(4) + XlsbRecords::f64(1e-7))
        .record(0x0000, XlsbRecords::u32(5))
        .record(0x0001, XlsbRecords::cell(2))
        .record(0x0002, XlsbRecords::cell(3) + rk_int(-7))
        .record(0x0009, XlsbRecords::cell(4) + XlsbRecords::f64(1e20) + std::string(2, '\0'));
    XlsbRecords hundredths;
    // With both low bits set, the packed integer is also divided by 100, so 1234 becomes 12.34.
    hundredths.record(0x0000, XlsbRecords::u32(0))
        .record(0x0002, XlsbRecords::cell(0) + XlsbRecords::u32((1234u << 2) | 3))
        .record(0x000A, XlsbRecords::cell(1) + std::string(1, '\1'));
    const std::string workbook = test::xlsb_of({{"Kinds", sheet.bytes()}, {"Kinds", hundredths.bytes()}, {"", ""}},
                                               {"date"});
    EXPECT_EQ(
        converted(workbook),
        (std::vector<std::pair<std::string, std::string>>{
            {"Kinds", offset_table_with_serial_dates}, {"Kinds", "| 12.34 | true |\n| --- | --- |\n"}, {"", ""}}));
}

TEST(Xls, TheBinaryWorkbookGivesTheSameTablesAsTheXmlWorkbook) {
    // Made by tests/data/documents/make_workbook_xls.py.
    const std::string workbook = test::read_file(test::test_data_dir() / "documents" / "workbook.xls");
    // The last column is blank in the first two rows and exists because the third row reaches it
    // with "phonetic". The long fraction must survive to its last digit.
    const std::string formulas_and_strings =
        "| 3.5 | joined\\|text ✓ | false | Div0 |  |\n"
        "| --- | --- | --- | --- | --- |\n"
        "| 1 | -2.5 | 12.34 | 1000000 |  |\n"
        "| Grüße, split ☃ 😀 | 45292.50000289352 | after | rich | phonetic |\n";
    EXPECT_EQ(converted(workbook), (std::vector<std::pair<std::string, std::string>>{
                                       {"Kinds", offset_table_with_serial_dates},
                                       {"Second", "| 12.34 | true |\n| --- | --- |\n| 45292.5 |  |\n"},
                                       {"Données", formulas_and_strings}}));

    // The third sheet of the binary file is written again as XML and compared with the same
    // expected text, so a difference between the two readers shows up even where both tables look
    // plausible. The formula 7/2 is read from its cached 3.5.
    const std::string same_as_xml =
        R"(<row r="1"><c r="A1"><f>7/2</f><v>3.5</v></c><c r="B1" t="str"><v>joined|text ✓</v></c>)"
        R"(<c r="C1" t="b"><v>0</v></c><c r="D1" t="e"><v>#DIV/0!</v></c><c r="E1" t="str"><v></v></c></row>)"
        R"(<row r="2"><c r="A2"><v>1</v></c><c r="B2"><v>-2.5</v></c><c r="C2"><v>12.34</v></c><c r="D2"><v>1000000</v></c></row>)"
        R"(<row r="3"><c r="A3" t="s"><v>0</v></c><c r="B3" s="1"><v>45292.50000289352</v></c>)"
        R"(<c r="C3" t="s"><v>1</v></c><c r="D3" t="s"><v>2</v></c><c r="E3" t="s"><v>3</v></c></row>)";
    EXPECT_EQ(converted(test::xlsx_of({{"Données", same_as_xml}}, {"Grüße, split ☃ 😀", "after", "rich", "phonetic"})),
              (std::vector<std::pair<std::string, std::string>>{{"Données", formulas_and_strings}}));
}

TEST(Xls, SmallStreamsNestedChartsAnd1904DatesKeepTheStoredValues) {
    using namespace test;
    // 1 January 2024 at 18:00 in the 1904 system; a label with its own text;
    // an embedded chart's substream inside the sheet; a cell after it.
    const std::string dates = biff_record(0x0203, biff_cell(0, 0) + le64(43830.75)) +
                              biff_record(0x0204, biff_cell(0, 1) + le16(3) + std::string("\1Z\0o\0\xEB\0", 7)) +
                              biff_bof(biff8, 0x20) + biff_record(0x0203, biff_cell(9, 9) + le64(1)) +
                              biff_record(0x000A, "") + biff_record(0x0205, biff_cell(0, 2) + std::string("\0\0", 2));
    // A chart sheet's cached series values are no cells.
    const std::string chart_cache = biff_record(0x0203, biff_cell(0, 0) + le64(7));
    // The 0x0022 record switches the workbook to the 1904 system, whose serials are 1462 lower:
    // 45292 becomes 43830. The expected table shows that the stored number is kept and not shifted
    // to the 1900 system.
    const std::string stream = biff_workbook({{"Dates", dates}, {"Empty", ""}, {"Chart", chart_cache, 0x20}},
                                             biff_record(0x0022, le16(1)));
    ASSERT_LT(stream.size(), 4096u);  // so it lives in the mini stream
    const std::vector<std::pair<std::string, std::string>> expected{
        {"Dates", "| 43830.75 | Zoë | false |\n| --- | --- | --- |\n"}, {"Empty", ""}, {"Chart", ""}};
    // The same stream is wrapped twice, the second time with an upper-case name and 4096-byte
    // sectors, so both the lookup of the name and the sector arithmetic are covered.
    EXPECT_EQ(converted(compound_file_of("Workbook", stream)), expected);
    EXPECT_EQ(converted(compound_file_of("WORKBOOK", stream, 4096)), expected);

    // A large stream in regular sectors.
    std::string many;
    // Each record takes 14 bytes, a 4-byte header, 6 for the cell and 4 for the value, so 400 rows
    // give 5600 bytes. That passes the 4096 below which compound_file_of uses the mini stream.
    for (std::uint16_t row = 0; row < 400; ++row) many += biff_record(0x027E, biff_cell(row, 0) + le32((row << 2) | 2));
    const auto sheets = converted(compound_file_of("Workbook", biff_workbook({{"Rows", many}})));
    // A failed conversion gives an empty vector, so the size must be checked before the first
    // element is used.
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_TRUE(sheets[0].second.ends_with("| 398 |\n| 399 |\n")) << sheets[0].second;
}

TEST(Xls, OlderWorkbooksAreReadInTheirCodePage) {
    using namespace test;
    // "Лист" and "Привет" in code page 1251.
    const std::string sheet_name = "\xCB\xE8\xF1\xF2";
    const std::string greeting = "\xCF\xF0\xE8\xE2\xE5\xF2";
    // In this older layout the length is followed directly by one byte per character, without the
    // flag byte that BIFF8 text carries.
    const std::string records = biff_record(0x0204, biff_cell(0, 0) + le16(6) + greeting) +
                                biff_record(0x0203, biff_cell(0, 1) + le64(0.5));
    // The 0x0042 record names the code page, and both the sheet name and the label must be decoded
    // with it. The stream is called "Book" here, not "Workbook".
    const std::string stream = biff_workbook({{sheet_name, records}}, biff_record(0x0042, le16(1251)), biff5);
    EXPECT_EQ(converted(compound_file_of("Book", stream)),
              (std::vector<std::pair<std::string, std::string>>{{"Лист", "| Привет | 0.5 |\n| --- | --- |\n"}}));
}

TEST(Xls, DamagedOrEncryptedWorkbooksFailWithAReason) {
    using namespace test;
    // The record claims 0xFFFFFFFF distinct strings but holds one, "x". The explicit length of 2
    // keeps the zero flag byte, which would otherwise end the literal.
    const std::string one_string = biff_record(0x00FC, le32(1) + le32(0xFFFFFFFF) + le16(1) + std::string("\0x", 2));
    const auto shared_string = [](std::uint32_t index) { return biff_record(0x00FD, biff_cell(0, 0) + le32(index)); };
    const std::string number = biff_record(0x0203, biff_cell(0, 0) + le64(1));
    // The whole record has 18 bytes. Cut to 10, its header still promises 14 bytes of payload but
    // 6 remain, and the 4-byte end record after it cannot fill the gap.
    const std::string cut_off = biff_record(0x0203, biff_cell(1, 0) + le64(2)).substr(0, 10);
    const std::string whole = biff_workbook({{"S", number}});
    // Removes the sheet's opening record, its number and its 4-byte end record, 42 bytes in all.
    // The offset in the sheet entry then points exactly at the end of the stream.
    const std::string globals_only = whole.substr(0, whole.size() - biff_bof(biff8, 0x10).size() - number.size() - 4);
    struct Case {
        std::string stream;
        std::string error;
    };
    // Each error is compared as the end of the message, since undetected formats add a prefix. In
    // the last case 30 bytes keep the 20-byte opening record and 10 of the 16 bytes of the string
    // record, so the globals break off inside a record.
    const Case cases[] = {
        // A count of strings far beyond those there, and a cell that trusts it.
        {biff_workbook({{"S", shared_string(0) + shared_string(5)}}, one_string),
         "shared string index out of range in sheet 'S'"},
        {biff_workbook({{"S", number + biff_record(0x00BD, biff_cell(0, 0) + le16(1))}}),
         "damaged cell record in sheet 'S'"},
        {biff_workbook({{"S", biff_record(0x0205, biff_cell(0, 0))}}), "damaged cell record in sheet 'S'"},
        // A sheet whose records stop inside one, and one that never ends.
        {biff_workbook({{"S", number + cut_off}}), "damaged records in sheet 'S'"},
        {whole.substr(0, whole.size() - 4), "damaged records in sheet 'S'"},
        {globals_only, "no records at the offset of sheet 'S'"},
        // Encrypted, or the globals cut off: not a workbook that can be read.
        {biff_workbook({{"S", number}}, biff_record(0x002F, std::string(54, '\0'))), "Cannot detect file format"},
        {biff_workbook({{"S", number}}, one_string).substr(0, 30), "Cannot detect file format"},
    };
    for (const Case& c : cases) {
        auto sheets = spreadsheet_to_markdown(compound_file_of("Workbook", c.stream));
        ASSERT_FALSE(sheets) << c.error;
        // Damage inside a sheet is reported as a plain message that names the sheet, while a file
        // whose format is not recognised gets the spreadsheet kind.
        EXPECT_EQ(sheets.error().kind,
                  c.error == "Cannot detect file format" ? DocxError::Kind::spreadsheet : DocxError::Kind::message);
        EXPECT_TRUE(sheets.error().text().ends_with(c.error)) << sheets.error().text();
    }
}

TEST(Xls, BytesDamagedAnywhereGiveTablesOrAnErrorAndNothingIsReadOutsideTheFile) {
    // Run under the address sanitizer, a read past any record, sector or
    // string shows here; the seed keeps the damage the same on every run.
    const std::string workbook = test::read_file(test::test_data_dir() / "documents" / "workbook.xls");
    std::mt19937 random(33);
    for (int round = 0; round < 3000; ++round) {
        std::string damaged = workbook;
        // One to four bytes are overwritten in each round. This comes before any shortening,
        // because a shortened copy may be empty and could not be indexed or used as a modulus.
        for (int flips = 1 + static_cast<int>(random() % 4); flips > 0; --flips) {
            // Half of the damage goes to the header, FAT and directory at the front.
            const std::size_t at = random() % 2 ? random() % 1536 : random() % damaged.size();
            damaged[at] = static_cast<char>(random());
        }
        if (random() % 8 == 0) damaged.resize(random() % damaged.size());
        // The low limits keep damaged counts and sizes from making a round slow or large.
        auto sheets = spreadsheet_to_markdown(damaged, {.part_bytes = 1 << 20, .sheet_cells = 100'000});
        // Both outcomes are allowed, since damage may hit bytes that do not matter. What counts is
        // that the call returns and that a failure explains itself.
        if (!sheets) {
            EXPECT_FALSE(sheets.error().text().empty());
        }
    }
}

TEST(Xlsb, ACutOffRecordFailsTheSheet) {
    XlsbRecords sheet;
    sheet.record(0x0000, XlsbRecords::u32(0));
    // The appended record has type 5 and claims 0x10, or 16, bytes of payload, but a single byte
    // follows. The explicit length of 3 fixes the size of the fragment. The row record before it
    // is complete, so the failure comes from the cut.
    const std::string cut = sheet.bytes() + std::string("\x05\x10\x01", 3);
    auto sheets = spreadsheet_to_markdown(test::xlsb_of({{"S", cut}}));
    ASSERT_FALSE(sheets);
    EXPECT_EQ(sheets.error().kind, DocxError::Kind::message);
}

TEST(Spreadsheet, FormatIsFoundFromTheContentAndOthersAreRefused) {
    // Neither a valid zip archive nor the compound file signature is enough by itself: the third
    // case is a Word package, and the fourth has the signature followed by 600 zero bytes.
    const std::string cases[] = {
        "plain text, not a workbook",
        "",
        test::zip_of({{"word/document.xml", "<w:document/>"}}),
        std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\0'),
    };
    for (const std::string& data : cases) {
        auto sheets = spreadsheet_to_markdown(data);
        ASSERT_FALSE(sheets);
        EXPECT_EQ(sheets.error().text(), "spreadsheet error: Cannot detect file format");
    }
}

TEST(Spreadsheet, HostileWorkbooksAreRefusedBeforeTheyTakeTheMemory) {
    // Seventy cells name the same 1 MiB string, 73,400,320 bytes of cell text against a limit of
    // 67,108,864, although the workbook stores the string once.
    std::string fan_out_rows;
    for (int i = 1; i <= 70; ++i) {
        const std::string n = std::to_string(i);
        fan_out_rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"s\"><v>0</v></c></row>";
    }
    // Its table takes 23 bytes, 15 for the header line and 8 for the separator. One sheet fits the
    // limit of 40, two need 46, so the third case fails just when the sizes are added up.
    const std::string one_text = R"(<row r="1"><c r="A1" t="inlineStr"><is><t>aaaaaaaaaa</t></is></c></row>)";
    struct Case {
        std::string name;
        std::string workbook;
        SpreadsheetLimits limits;
        std::string error;
    };
    // The first two cases use the default limits, so changing those defaults can change which
    // check fires or the number in the message. Comparing the whole text proves that the intended
    // limit stopped the conversion.
    const std::vector<Case> cases = {
        {"one long shared string named by every cell",
         test::xlsx_of({{"Fan", fan_out_rows}}, {std::string(1 << 20, 'x')}),
         {},
         "sheet's cell texts pass 67108864 bytes"},
        {"a valued row repeated three million times",
         test::ods_of({{"Rows", R"(<table:table-row table:number-rows-repeated="3000000"><table:table-cell )"
                                R"(office:value-type="float" office:value="1"/></table:table-row>)"}}),
         {},
         "sheet has too many cells"},
        {"sheets whose Markdown passes the workbook's limit together",
         test::xlsx_of({{"A", one_text}, {"B", one_text}}),
         {.markdown_bytes = 40},
         "the workbook's Markdown passes 40 bytes"},
    };
    for (const auto& c : cases) {
        auto sheets = spreadsheet_to_markdown(c.workbook, c.limits);
        ASSERT_FALSE(sheets) << c.name;
        EXPECT_EQ(sheets.error().text(), c.error) << c.name;
    }
}

TEST(Spreadsheet, APartThatExpandsPastTheCapIsNotRead) {
    // A few kilobytes that inflate to 4 MiB of one repeated row.
    std::string rows;
    while (rows.size() < (4u << 20)) rows += R"(<row r="1"><c r="A1"><v>1</v></c></row>)";
    const std::string workbook = test::xlsx_of({{"Bomb", rows}});
    // The archive itself is far below the cap, so the failure must come from counting the inflated
    // bytes and not the size of the file.
    ASSERT_LT(workbook.size(), 100'000u);
    auto sheets = spreadsheet_to_markdown(workbook, {.part_bytes = 1 << 20});
    ASSERT_FALSE(sheets);
    // The number in the message is the cap of 1 << 20 bytes passed above.
    EXPECT_NE(sheets.error().text().find("expands past 1048576 bytes"), std::string::npos) << sheets.error().text();
}

}  // namespace
}  // namespace kestrova::documents
