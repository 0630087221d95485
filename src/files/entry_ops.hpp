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

// Rename within one file system; 409 "Destination already exists".
std::expected<void, FileError> rename_blocking(std::string_view project, std::string_view old_path,
                                               std::string_view new_path);

std::expected<void, FileError> copy_blocking(std::string_view project, std::string_view source,
                                             std::string_view destination);

// Rename, or copy and remove when the two lie on different file systems.
std::expected<void, FileError> move_blocking(std::string_view project, std::string_view source,
                                             std::string_view destination);

// Removes a file, or a folder with everything in it (links inside removed as links).
std::expected<void, FileError> delete_blocking(std::string_view project, std::string_view rel);

// Moves a file or folder to the user's trash.
std::expected<void, FileError> move_to_trash_blocking(std::string_view project, std::string_view rel);

// Copies the folder `source` to the new folder `destination`. Links are
// followed, except those that lead out of `root` (left out) and those that
// lead back to a folder being copied (left out, so the copy ends).
std::error_code copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& destination,
                                   const std::filesystem::path& root);

}  // namespace kestrova::files
