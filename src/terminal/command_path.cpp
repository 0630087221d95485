/*
 * Finds the full path of a command and remembers it for the whole process. resolve_command_path
 * asks the cache first and falls back to find_in_path, which does the search without caching. The
 * cache and its mutex are shared by every caller.
 */
#include "terminal/command_path.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "platform/find_program.hpp"
#include "platform/search_path.hpp"

namespace kestrova::terminal {

namespace {

// stat follows links, so a link to an executable file counts; the regular-file test keeps out
// directories, which often have the execute bit.
bool is_program(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

struct CommandPathCache {
    std::mutex mutex;
    std::optional<std::map<std::string, std::string>> paths;  // made on first use
};

CommandPathCache& cache() {
    static CommandPathCache c;
    return c;
}

}  // namespace

std::optional<std::string> find_in_path(std::string_view name) {
    if (name.find('/') == std::string_view::npos) {
        auto found = platform::find_program(name, platform::process_search_path());
        if (!found) return std::nullopt;
        return found->string();
    }
    // A name with a slash is a path and skips the search. With /srv as the working directory,
    // "./bin/../tool" becomes "/srv/tool".
    std::string path(name);
    if (!is_program(path)) return std::nullopt;
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

std::expected<std::string, TerminalError> resolve_command_path(const std::string& name) {
    auto& c = cache();
    // Held during the search as well, so callers asking at the same time wait instead of searching
    // twice.
    std::lock_guard lock(c.mutex);
    if (!c.paths) c.paths.emplace();
    if (auto hit = c.paths->find(name); hit != c.paths->end()) return hit->second;
    auto found = find_in_path(name);
    // A miss is not remembered, so a program installed later is found on the next call.
    if (!found) return std::unexpected(TerminalError{TerminalError::Kind::not_in_path, name});
    // A hit is returned without checking the file again until the cache is cleared.
    c.paths->emplace(name, *found);
    return *found;
}

void clear_command_path_cache() {
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    if (c.paths) c.paths->clear();
}

}  // namespace kestrova::terminal
