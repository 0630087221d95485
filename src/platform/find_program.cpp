/*
 * Looks a program name up in the folders of a search path, in their order.
 */
#include "platform/find_program.hpp"

#include <sys/stat.h>

#include "platform/search_path.hpp"

namespace kestrova::platform {

namespace {

bool is_executable_file(const std::filesystem::path& path) {
    struct stat info {};
    // stat follows links, so a link to a program counts. One execute bit of owner, group or others
    // is enough, whether or not it applies to this user.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0;
}

}  // namespace

std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view path_env) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string_view::npos) return std::filesystem::path(name);
    for (std::string_view folder : search_path_entries(path_env)) {
        if (folder.empty()) continue;
        auto candidate = std::filesystem::path(folder) / name;
        if (is_executable_file(candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace kestrova::platform
