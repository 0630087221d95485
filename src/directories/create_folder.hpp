#pragma once

#include <expected>
#include <string_view>

#include "directories/directory_entry.hpp"

namespace kestrova::directories {

// Creates one new folder `name` (trimmed of white space) inside the existing
// folder `parent` and answers its entry, whose path is canonical. The name may
// not be empty, "." or "..", nor hold '/', '\' or NUL.
std::expected<DirectoryEntry, DirectoryError> create_directory(std::string_view parent, std::string_view name);

}  // namespace kestrova::directories
