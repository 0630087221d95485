/*
 * Looks programs up by bare name along a search path rebuilt for each lookup, and tests whether a
 * path exists without throwing.
 */
#include "platform/paths.hpp"

#include "platform/config_dir.hpp"
#include "platform/find_program.hpp"
#include "platform/search_path.hpp"

namespace kestrova::platform {

std::string refreshed_search_path() {
    std::string path = process_search_path();
    if (auto home = home_dir()) return with_local_bin(path, *home);
    return path;
}

std::expected<std::filesystem::path, PlatformError> refreshed_path(std::string_view name) {
    // A name is looked up, never taken as a path of its own.
    if (name.find('/') == std::string_view::npos)
        if (auto found = find_program(name, refreshed_search_path())) return *found;
    // A name holding a slash ends here as well as a failed lookup, so "bin/tool" gives not_in_path
    // even when that file exists.
    return std::unexpected(PlatformError{PlatformError::Kind::not_in_path, std::string(name)});
}

bool path_exists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

}  // namespace kestrova::platform
