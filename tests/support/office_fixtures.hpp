/*
 * Builds office packages as strings. The functions for the formats put together name and content
 * pairs and pass them to zip_of, which gathers what the ZipWriter emits. Sheet content and Word
 * bodies go in as given, so a test can plant any markup or records, malformed ones too; sheet
 * names and shared strings are escaped where they go into XML. The XLSX and XLSB packages carry no
 * content types part.
 */
#pragma once

// Small office packages made in memory for the document tests: a ZIP of named
// parts, and XLSX, XLSB and ODS workbooks and Word documents around the XML or
// records a test gives.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/zip_writer.hpp"

namespace kestrova::test {

// Parts are written in the order given. The writer's callback appends to `out`, which is a whole
// archive only after finish(), as a ZIP's directory stands at its end.
inline std::string zip_of(const std::vector<std::pair<std::string, std::string>>& parts) {
    std::string out;
    files::ZipWriter writer(
        [&out](std::string_view piece) {
        out.append(piece);
        return true;
        },
        0);
    for (const auto& [name, content] : parts) writer.add_bytes(name, content);
    writer.finish();
    return out;
}

inline constexpr std::string_view xml_head = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";

struct FixtureSheet {
    std::string name;
    std::string content;  // XLSX: the <sheetData> children; ODS: the <table:table> children; XLSB: records
};

// Numbers the sheets from 1, as the callers do: two sheets with "bin" give rId1 for
// worksheets/sheet1.bin and rId2 for worksheets/sheet2.bin. Shared strings get no relationship, so
// a reader has to find them by their path.
inline std::string workbook_rels(std::size_t sheets, std::string_view extension) {
    std::string rels = std::string(xml_head) +
                       R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    for (std::size_t i = 1; i <= sheets; ++i) {
        rels += "<Relationship Id=\"rId" + std::to_string(i) +
                "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
                "Target=\"worksheets/sheet" +
                std::to_string(i) + "." + std::string(extension) + "\"/>";
    }
    return rels + "</Relationships>";
}

// Covers element text and attributes in double quotes, which is how the callers use it; an
// apostrophe passes unchanged. Going character by character keeps the ampersand of an escape from
// being escaped again.
inline std::string xml_escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

inline std::string xlsx_of(const std::vector<FixtureSheet>& sheets, const std::vector<std::string>& shared = {}) {
    std::string workbook = std::string(xml_head) +
                           R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
                           R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)";
    std::vector<std::pair<std::string, std::string>> parts;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        // One number, from 1, serves as sheetId, relationship id and file name, and has to match
        // workbook_rels.
        const std::string n = std::to_string(i + 1);
        workbook += "<sheet name=\"" + xml_escaped(sheets[i].name) + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        parts.emplace_back(
            "xl/worksheets/sheet" + n + ".xml",
            std::string(xml_head) +
                R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" +
                sheets[i].content + "</sheetData></worksheet>");
    }
    workbook += "</sheets></workbook>";
    parts.emplace_back("xl/workbook.xml", workbook);
    parts.emplace_back("xl/_rels/workbook.xml.rels", workbook_rels(sheets.size(), "xml"));
    // Without shared strings the part is left out altogether, not written empty. Cells refer to a
    // string by its position in `shared`, from 0.
    if (!shared.empty()) {
        std::string sst = std::string(xml_head) +
                          R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";
        // Without xml:space a reader may drop blanks at the ends of a text.
        for (const auto& s : shared) sst += "<si><t xml:space=\"preserve\">" + xml_escaped(s) + "</t></si>";
        parts.emplace_back("xl/sharedStrings.xml", sst + "</sst>");
    }
    return zip_of(parts);
}

// The content of a sheet may use the prefixes declared here: office, table, text and calcext.
inline std::string ods_of(const std::vector<FixtureSheet>& sheets) {
    std::string content = std::string(xml_head) +
                          R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
                          R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )"
                          R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
                          R"(xmlns:calcext="urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0" )"
                          R"(office:version="1.2"><office:body><office:spreadsheet>)";
    for (const auto& sheet : sheets) {
        content += "<table:table table:name=\"" + xml_escaped(sheet.name) + "\">" + sheet.content + "</table:table>";
    }
    content += "</office:spreadsheet></office:body></office:document-content>";
    // OpenDocument wants mimetype as the first entry, so the order of this list matters.
    return zip_of({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", content}});
}

// XLSB records: a variable-length type and size, then the payload.
class XlsbRecords {
public:
    // The size counts the payload alone, without the type and size in front. Returning the object
    // lets a test chain records.
    XlsbRecords& record(std::uint32_t type, const std::string& payload) {
        varint(type);
        varint(static_cast<std::uint32_t>(payload.size()));
        bytes_ += payload;
        return *this;
    }
    const std::string& bytes() const { return bytes_; }

    // Copies the host's byte order, which is the little-endian one of the format only on a
    // little-endian machine; the same goes for f64.
    static std::string u32(std::uint32_t v) {
        std::string out(4, '\0');
        std::memcpy(out.data(), &v, 4);
        return out;
    }
    static std::string f64(double v) {
        std::string out(8, '\0');
        std::memcpy(out.data(), &v, 8);
        return out;
    }
    // An ASCII text as the format's UTF-16 string.
    static std::string wide(std::string_view ascii) {
        // The length counts characters, not bytes: "ab" becomes 2 in four bytes, then 61 00 62 00.
        // Adding a zero to each byte is right for ASCII only.
        std::string out = u32(static_cast<std::uint32_t>(ascii.size()));
        for (char c : ascii) {
            out += c;
            out += '\0';
        }
        return out;
    }
    // The cell head: column and style.
    static std::string cell(std::uint32_t column) { return u32(column) + u32(0); }

private:
    // Writes seven bits per byte, lowest first, with the top bit set while more follow: 0x9C
    // leaves 0x1C and a rest of 1, so the bytes are 9C 01, while 0x13 fits in one. The do loop
    // makes a 0 come out as one zero byte instead of none.
    void varint(std::uint32_t v) {
        do {
            unsigned char byte = v & 0x7F;
            v >>= 7;
            if (v) byte |= 0x80;
            bytes_ += static_cast<char>(byte);
        } while (v);
    }
    std::string bytes_;
};

// Follows xlsx_of with binary parts. Sheet content has to be complete records, as made by
// XlsbRecords, since nothing is put around it.
inline std::string xlsb_of(const std::vector<FixtureSheet>& sheets, const std::vector<std::string>& shared = {}) {
    XlsbRecords workbook;
    std::vector<std::pair<std::string, std::string>> parts;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        // Only the "rId" text links this record to its sheet file through workbook_rels. Names go
        // in as UTF-16 and need no XML escaping.
        workbook.record(0x9C, XlsbRecords::u32(0) + XlsbRecords::u32(static_cast<std::uint32_t>(i + 1)) +
                                  XlsbRecords::wide("rId" + n) + XlsbRecords::wide(sheets[i].name));
        parts.emplace_back("xl/worksheets/sheet" + n + ".bin", sheets[i].content);
    }
    parts.emplace_back("xl/workbook.bin", workbook.bytes());
    parts.emplace_back("xl/_rels/workbook.bin.rels", workbook_rels(sheets.size(), "bin"));
    if (!shared.empty()) {
        XlsbRecords sst;
        // One zero byte stands before each text. As in xlsx_of, the order of the records gives the
        // strings their index.
        for (const auto& s : shared) sst.record(0x13, std::string(1, '\0') + XlsbRecords::wide(s));
        parts.emplace_back("xl/sharedStrings.bin", sst.bytes());
    }
    return zip_of(parts);
}

// A Word package around the children of <w:body>.
inline std::string docx_of(std::string_view body) {
    // The body must use the w prefix declared here. The content types part is present but lists no
    // types.
    return zip_of(
        {{"[Content_Types].xml", std::string(xml_head) + "<Types/>"},
         {"word/document.xml",
          std::string(xml_head) +
              R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
              std::string(body) + "</w:body></w:document>"}});
}

}  // namespace kestrova::test
