#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "files/file_error.hpp"

// Creating, renaming, copying, moving, deleting and trashing project entries.
// None of them replaces an entry that exists, and none writes through a link
// that leads out of the project.
namespace kestrova::files {

// An empty file or folder; 409 "Path already exists" when anything is there.
std::expected<void, FileError> create_blocking(std::string_view project, std::string_view rel, bool is_dir);

// Rename within one file system; 409 "Destination already exists". A link is
// renamed itself, never its target.
std::expected<void, FileError> rename_blocking(std::string_view project, std::string_view old_path,
                                               std::string_view new_path);

// A file is copied with its content; a folder with everything below it, links
// inside the project copied as what they lead to. Links that lead out of the
// project, into the copy being made, or back to a folder being copied (or one
// above it) are left out, so a copy always ends.
std::expected<void, FileError> copy_blocking(std::string_view project, std::string_view source,
                                             std::string_view destination);

// The rename step of a move: no error, or the error (a cross-device one makes
// the move copy and then remove). Replaceable so that a test can stand in for
// two file systems.
using RenameStep = std::error_code (*)(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames the entry (a link moves as the link). Across file systems the entry
// is copied with links kept as links, then exactly what was copied is removed;
// when the copy fails, nothing of the source is removed.
std::expected<void, FileError> move_blocking(std::string_view project, std::string_view source,
                                             std::string_view destination);
std::expected<void, FileError> move_blocking(std::string_view project, std::string_view source,
                                             std::string_view destination, RenameStep rename);

// Removes a file or link, or a folder with everything in it (links inside
// removed as links). A link named by the path is removed itself.
std::expected<void, FileError> delete_blocking(std::string_view project, std::string_view rel);

// Moves a file, link or folder to the user's trash (a link goes as the link).
std::expected<void, FileError> move_to_trash_blocking(std::string_view project, std::string_view rel);

}  // namespace kestrova::files
