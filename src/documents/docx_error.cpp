#include "documents/docx_error.hpp"

namespace kestrova::documents {

std::string DocxError::text() const {
    switch (kind) {
    case Kind::unsupported_file_type: return "unsupported file type: " + detail;
    case Kind::spreadsheet: return "spreadsheet error: " + detail;
    case Kind::zip: return "zip error: " + detail;
    case Kind::xml: return "xml error: " + detail;
    case Kind::xml_encoding: return "xml encoding error: " + detail;
    case Kind::io: return "io error: " + detail;
    case Kind::message: break;
    }
    return detail;
}

}  // namespace kestrova::documents
