#include "platform/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/config_dir.hpp"

namespace kestrova::platform {

namespace {

bool is_executable_file(const std::filesystem::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

bool is_folder(const std::filesystem::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::vector<std::filesystem::path> refreshed_search_path() {
    std::vector<std::filesystem::path> folders;
    std::string_view rest = std::getenv("PATH") ? std::getenv("PATH") : "";
    for (;;) {
        auto colon = rest.find(':');
        // An empty entry would mean the current folder; programs are never taken from there.
        if (auto entry = rest.substr(0, colon); !entry.empty()) folders.emplace_back(entry);
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    if (auto home = home_dir()) {
        auto local_bin = *home / ".local" / "bin";
        if (is_folder(local_bin) && std::find(folders.begin(), folders.end(), local_bin) == folders.end())
            folders.push_back(local_bin);
    }
    return folders;
}

std::expected<std::filesystem::path, std::string> find_program(std::string_view name,
                                                               const std::vector<std::filesystem::path>& folders) {
    if (!name.empty() && name.find('/') == std::string_view::npos && name != "." && name != "..")
        for (const auto& folder : folders)
            if (auto candidate = folder / name; is_executable_file(candidate)) return candidate;
    return std::unexpected("Could not find '" + std::string(name) + "' in PATH");
}

std::expected<std::filesystem::path, std::string> refreshed_path(std::string_view name) {
    return find_program(name, refreshed_search_path());
}

}  // namespace kestrova::platform
