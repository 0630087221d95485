/*
 * Turns a requested folder into a canonical path checked to lie inside the project, or into an
 * HTTP error.
 */
#include "search/search_dir.hpp"

#include <system_error>

#include "ignore/gitignore.hpp"

namespace kestrova::search {

namespace fs = std::filesystem;

std::expected<fs::path, SearchError> resolve_search_dir(const fs::path& project_dir,
                                                        const std::optional<std::string>& path) {
    std::error_code ec;
    if (!fs::is_directory(project_dir, ec))
        return std::unexpected(SearchError{400, "Project directory does not exist"});
    if (!path) return project_dir;
    // A NUL would cut the path short at the system call and name another folder.
    if (path->find('\0') != std::string::npos) return std::unexpected(SearchError{400, "Directory does not exist"});
    // canonical resolves links and ".." and fails for a missing path, so containment is judged on
    // the real location. An absolute *path replaces project_dir here and passes only if it lands
    // inside the root.
    fs::path target = fs::canonical(project_dir / *path, ec);
    if (ec) return std::unexpected(SearchError{400, "Directory does not exist"});
    // The root has to be canonical too, or a project reached through a link would not contain its
    // own resolved folders.
    fs::path root = fs::canonical(project_dir, ec);
    if (ec) return std::unexpected(SearchError{500, "Cannot resolve project path"});
    if (!ignore::is_within(target, root)) {
        return std::unexpected(SearchError{400, "Path is outside project directory"});
    }
    if (!fs::is_directory(target, ec)) return std::unexpected(SearchError{400, "Path is not a directory"});
    return target;
}

}  // namespace kestrova::search
