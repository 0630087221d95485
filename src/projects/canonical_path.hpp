#pragma once

#include <string>
#include <string_view>

namespace kestrova::projects {

// The canonical absolute form of a path as text (links resolved, "." and ".."
// removed); the text unchanged when it cannot be resolved. Never fails.
std::string canonical_path_string(std::string_view path);

// Whether the path names an existing folder (a link to one counts).
bool is_existing_folder(const std::string& path);

}  // namespace kestrova::projects
