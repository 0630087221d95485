#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "documents/docx_error.hpp"
#include "documents/workbook.hpp"

namespace kestrova::documents {

// The lower-cased extension of a name's last component ("\" separates like
// "/"), or the empty text when it has none: no component, "..", no ".", only
// a leading ".", or an extension that is not UTF-8.
std::string document_extension(std::string_view name);

enum class NameForm {
    stem,   // a document's stem: "." becomes "-" too; "document" when nothing is left
    sheet,  // a sheet's name: trimmed first; "sheet-{n}" when nothing is left
};

// A stem or sheet name as a file name: the characters / \ : * ? " < > | become
// "-", runs of "-" collapse, and "-" is removed at both ends.
std::string sanitize_name(std::string_view name, NameForm form, std::size_t sheet_number = 0);

// Blocking: converts a document into the project's "docs" folder (created when
// missing) and answers the written files' paths relative to the project, with
// "/" separators, in the order written. Text and Markdown files are copied,
// Word documents and workbooks become Markdown (a workbook of two or more
// sheets a folder with a file per sheet). Names already taken get a numbered
// name; files are created exclusively and never through a link, and a "docs"
// that resolves outside the project is refused.
std::expected<std::vector<std::string>, DocxError> convert_to_markdown(const std::filesystem::path& project,
                                                                       std::string_view file_name,
                                                                       std::string_view data,
                                                                       const SpreadsheetLimits& limits = {});

// Blocking: converts a document that lies in the project, named by a
// project-relative (or absolute) path, as convert_to_markdown does. The error
// texts: "project root is invalid", "file does not exist", "path is outside
// project root", "failed to read file: ..." and the converter's.
std::expected<std::vector<std::string>, DocxError> convert_project_document(std::string_view project,
                                                                            std::string_view path);

}  // namespace kestrova::documents
