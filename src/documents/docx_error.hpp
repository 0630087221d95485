#pragma once

#include <string>

namespace kestrova::documents {

// The error of the DOCX writer and of the document-to-Markdown converters; the
// routes answer its text.
struct DocxError {
    enum class Kind { unsupported_file_type, spreadsheet, zip, xml, xml_encoding, io, message };
    Kind kind = Kind::message;
    std::string detail;

    std::string text() const;
};

}  // namespace kestrova::documents
