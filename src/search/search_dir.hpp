#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::search {

// A search that cannot run: the HTTP status and the text of the error answer.
struct SearchError {
    int status = 500;
    std::string message;
};

// The folder to search: the project folder itself without `path`, else the
// canonical folder `path` names, which must lie inside the project.
std::expected<std::filesystem::path, SearchError> resolve_search_dir(const std::filesystem::path& project_dir,
                                                                     const std::optional<std::string>& path);

}  // namespace kestrova::search
