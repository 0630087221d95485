#pragma once

#include <ctime>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "files/file_error.hpp"
#include "files/zip_writer.hpp"

// A project folder as a ZIP archive: first the list of files (the project's
// ignore rules applied, ".git" left out, links kept only when they lead to a
// file inside the project), then the archive, written piece by piece.
namespace kestrova::files {

struct ArchiveFile {
    std::string entry_name;      // relative to the folder, '/'-separated
    std::filesystem::path file;  // what to read (a link's canonical target)
};

struct FolderArchive {
    std::string download_name;  // the folder's own name, "project" for "/"
    std::vector<ArchiveFile> files;
};

// 400 "Path is not a directory", 404 "Folder is empty or contains only
// ignored files", or the resolver's failures. Blocking.
std::expected<FolderArchive, FileError> plan_folder_zip(std::string_view project, std::string_view folder);

// Writes the archive into `sink`; files that vanished since the plan are left
// out. Any other read failure, or the sink refusing, ends it. Blocking.
std::error_code write_folder_zip(const FolderArchive& plan, const ZipWriter::Sink& sink, std::time_t stamp);

}  // namespace kestrova::files
