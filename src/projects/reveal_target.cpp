/*
 * Settles links and `..` in both the requested item and the project folder before comparing them:
 * with project /p, the path `a/../../q` becomes /q, which lies outside /p and ends as 403.
 */
#include "projects/reveal_target.hpp"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "ignore/gitignore.hpp"
#include "util/os_error.hpp"
#include "util/unicode_text.hpp"

namespace kestrova::projects {

namespace fs = std::filesystem;

std::expected<std::string, ProjectError> resolve_reveal_target(const std::string& project_dir,
                                                               const std::optional<std::string>& path) {
    if (!path) return project_dir;
    // A NUL would end the path early at the system call.
    if (path->find('\0') != std::string::npos) return std::unexpected(ProjectError{400, util::os_error_text(ENOENT)});
    std::error_code ec;
    // Joining with an absolute path drops project_dir. canonical needs an existing item, so a
    // missing one is answered with 400.
    fs::path target = fs::canonical(fs::path(project_dir) / *path, ec);
    if (ec) return std::unexpected(ProjectError{400, util::os_error_text(ec.value())});
    fs::path root = fs::canonical(fs::path(project_dir), ec);
    if (ec) return std::unexpected(ProjectError{500, util::os_error_text(ec.value())});
    if (!ignore::is_within(target, root)) return std::unexpected(ProjectError{403, "Path outside project"});
    return text::path_text(target);
}

}  // namespace kestrova::projects
