/*
 * Turns a DocxError into readable text: a prefix chosen by kind with the detail appended, or, for
 * three path kinds, a fixed sentence that leaves the detail out.
 */
#include "documents/docx_error.hpp"

namespace kestrova::documents {

std::string DocxError::text() const {
    // With no default case, a compiler that checks enum switches can point out a Kind missing
    // here.
    switch (kind) {
    case Kind::unsupported_file_type: return "unsupported file type: " + detail;
    case Kind::spreadsheet: return "spreadsheet error: " + detail;
    case Kind::zip: return "zip error: " + detail;
    case Kind::xml: return "xml error: " + detail;
    case Kind::xml_encoding: return "xml encoding error: " + detail;
    case Kind::io: return "io error: " + detail;
    case Kind::project_root_invalid: return "project root is invalid";
    case Kind::file_missing: return "file does not exist";
    case Kind::outside_project: return "path is outside project root";
    case Kind::file_read: return "failed to read file: " + detail;
    case Kind::message: break;
    }
    return detail;
}

}  // namespace kestrova::documents
