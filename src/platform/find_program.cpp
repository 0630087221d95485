#include "platform/find_program.hpp"

#include <sys/stat.h>

namespace kestrova::platform {

namespace {

bool is_executable_file(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0;
}

}  // namespace

std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view path_env) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string_view::npos) return std::filesystem::path(name);
    while (!path_env.empty()) {
        auto end = path_env.find(':');
        auto folder = path_env.substr(0, end);
        path_env = end == std::string_view::npos ? std::string_view() : path_env.substr(end + 1);
        if (folder.empty()) continue;
        auto candidate = std::filesystem::path(folder) / name;
        if (is_executable_file(candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace kestrova::platform
