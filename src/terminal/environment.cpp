#include "terminal/environment.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "util/os_error.hpp"

extern char** environ;

namespace kestrova::terminal {

namespace {
std::mutex& environment_mutex() {
    static std::mutex m;
    return m;
}

std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }
}  // namespace

std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::vector<std::string> env;
    {
        std::lock_guard lock(environment_mutex());
        for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    }
    for (const auto& [name, value] : overrides) {
        std::string entry = name + "=" + value;
        bool replaced = false;
        for (auto& existing : env) {
            if (name_of(existing) == name) {
                existing = entry;
                replaced = true;
            }
        }
        if (!replaced) env.push_back(std::move(entry));
    }
    return env;
}

std::optional<std::string> environment_value(std::string_view name) {
    std::lock_guard lock(environment_mutex());
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

std::string home_folder() {
    if (auto home = environment_value("HOME"); home && !home->empty()) return *home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/";
}

std::expected<bool, std::string> add_to_search_path(const std::string& folder) {
    std::lock_guard lock(environment_mutex());
    const char* current = std::getenv("PATH");
    std::string_view path = current ? current : "";
    for (std::size_t start = 0; start <= path.size();) {
        auto end = path.find(':', start);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(start, end - start) == folder) return false;
        start = end + 1;
    }
    std::string updated = path.empty() ? folder : std::string(path) + ":" + folder;
    if (::setenv("PATH", updated.c_str(), 1) != 0) return std::unexpected(util::os_error_text(errno));
    return true;
}

}  // namespace kestrova::terminal
