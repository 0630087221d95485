#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "documents/docx_error.hpp"

// Helpers shared by the readers of zipped office packages.
namespace kestrova::documents {

// An element or attribute name without its namespace prefix ("x:c" gives "c").
std::string_view local_name(std::string_view qualified);

// The relationships part of a package ("Id" to "Target"), or the XML error.
std::expected<std::map<std::string, std::string>, DocxError> read_relationships(std::string_view xml);

// A relationship target as a package part name: relative targets are taken
// from `folder` ("xl"), absolute ones ("/xl/...") from the package root; "."
// and ".." steps are folded.
std::string part_name(std::string_view folder, std::string_view target);

}  // namespace kestrova::documents
