#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "directories/directory_entry.hpp"

// Helpers shared by the listing, the completion and the drive list.
namespace kestrova::directories {

// A real folder: a directory that is not a symbolic link, judged from the
// listing's own entry type.
bool is_real_folder(const std::filesystem::directory_entry& entry);

// The folder holds at least one real folder (any name); false when it cannot
// be listed.
bool has_subfolder(const std::filesystem::path& folder);

// Something (file or folder, links followed) named ".git" is in the folder.
bool holds_git_entry(const std::filesystem::path& folder);

// The listed folder's text joined with a name, with one '/' between them.
std::string join_path_text(std::string_view folder, std::string_view name);

// Stable sort by the names in Unicode lower case, compared byte by byte.
void sort_by_folded_name(std::vector<DirectoryEntry>& entries);

}  // namespace kestrova::directories
