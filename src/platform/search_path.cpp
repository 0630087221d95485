/*
 * Reads, splits and extends PATH values; the check for a listed folder goes through the splitter,
 * so both agree on what an entry is.
 */
#include "platform/search_path.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

namespace kestrova::platform {

std::string process_search_path() {
    const char* path = std::getenv("PATH");
    return path ? path : "";
}

std::vector<std::string_view> search_path_entries(std::string_view path_env) {
    std::vector<std::string_view> entries;
    for (;;) {
        const auto colon = path_env.find(':');
        // The entries are views into the caller's text and must not outlive it. "a::b" gives "a",
        // "" and "b", and an empty value gives one empty entry.
        entries.push_back(path_env.substr(0, colon));
        if (colon == std::string_view::npos) return entries;
        path_env.remove_prefix(colon + 1);
    }
}

bool search_path_lists(std::string_view path_env, std::string_view folder) {
    const auto entries = search_path_entries(path_env);
    return std::ranges::find(entries, folder) != entries.end();
}

std::string with_local_bin(std::string_view path_env, const std::filesystem::path& home) {
    std::string path(path_env);
    const std::string local_bin = (home / ".local" / "bin").string();
    struct stat st {};
    const bool is_folder = ::stat(local_bin.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    // An empty value gets no colon, since a leading one would add an empty entry, which means the
    // current folder.
    if (is_folder && !search_path_lists(path_env, local_bin)) path += (path.empty() ? "" : ":") + local_bin;
    return path;
}

}  // namespace kestrova::platform
