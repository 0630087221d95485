#include "platform/paths.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include "platform/config_dir.hpp"
#include "platform/find_program.hpp"

namespace kestrova::platform {

namespace {

bool is_folder(const std::filesystem::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool lists(std::string_view path_env, std::string_view folder) {
    for (;;) {
        auto colon = path_env.find(':');
        if (path_env.substr(0, colon) == folder) return true;
        if (colon == std::string_view::npos) return false;
        path_env.remove_prefix(colon + 1);
    }
}

}  // namespace

std::string refreshed_search_path() {
    const char* process_path = std::getenv("PATH");
    std::string path = process_path ? process_path : "";
    if (auto home = home_dir()) {
        const std::string local_bin = (*home / ".local" / "bin").string();
        if (is_folder(local_bin) && !lists(path, local_bin)) path += (path.empty() ? "" : ":") + local_bin;
    }
    return path;
}

std::expected<std::filesystem::path, std::string> refreshed_path(std::string_view name) {
    // A name is looked up, never taken as a path of its own.
    if (name.find('/') == std::string_view::npos)
        if (auto found = find_program(name, refreshed_search_path())) return *found;
    return std::unexpected("Could not find '" + std::string(name) + "' in PATH");
}

}  // namespace kestrova::platform
