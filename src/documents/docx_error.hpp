#pragma once

#include <string>

namespace kestrova::documents {

// The one error of the documents area: the DOCX writer, the document-to-Markdown
// converters and the workbook readers; the routes answer its text. `detail` is
// the underlying failure's text, or the whole text of `message`.
struct DocxError {
    enum class Kind {
        unsupported_file_type,
        spreadsheet,
        zip,
        xml,
        xml_encoding,
        io,
        project_root_invalid,
        file_missing,
        outside_project,
        file_read,
        message
    };
    Kind kind = Kind::message;
    std::string detail;

    static DocxError plain(std::string text) { return {Kind::message, std::move(text)}; }

    std::string text() const;
};

}  // namespace kestrova::documents
