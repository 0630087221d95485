/*
 * Asks the file system about paths through calls that report by error code, so a missing path
 * gives an answer and no exception.
 */
#include "projects/canonical_path.hpp"

#include <filesystem>
#include <system_error>

#include "util/unicode_text.hpp"

namespace kestrova::projects {

std::string canonical_path_string(std::string_view path) {
    // A NUL would end the path early in the system call, and a shorter path would be resolved.
    if (path.empty() || path.find('\0') != std::string_view::npos) return std::string(path);
    std::error_code ec;
    auto canonical = std::filesystem::canonical(std::filesystem::path(path), ec);
    if (ec) return std::string(path);
    return text::path_text(canonical);
}

bool is_existing_folder(const std::string& path) {
    if (path.find('\0') != std::string::npos) return false;
    std::error_code ec;
    return std::filesystem::is_directory(std::filesystem::path(path), ec);
}

}  // namespace kestrova::projects
