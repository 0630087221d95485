#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/status_error.hpp"

namespace kestrova::search {

// A search that cannot run: the HTTP status and the text of the error answer.
using SearchError = util::StatusError;

// The folder to search: the project folder itself without `path`, else the
// canonical folder `path` names, which must lie inside the project.
std::expected<std::filesystem::path, SearchError> resolve_search_dir(const std::filesystem::path& project_dir,
                                                                     const std::optional<std::string>& path);

}  // namespace kestrova::search
