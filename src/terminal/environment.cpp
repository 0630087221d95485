/*
 * Builds a child's environment by copying the process's entries and laying overrides over the
 * copy, so the server's own variables stay unchanged.
 */
#include "terminal/environment.hpp"

#include <cstdlib>

extern char** environ;

namespace kestrova::terminal {

namespace {
std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }
}  // namespace

std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    for (const auto& [name, value] : overrides) {
        std::string entry = name + "=" + value;
        bool replaced = false;
        // With "PATH=/bin" held, the override {"PATH", "/opt"} rewrites that entry in place; a
        // later override of the same name replaces it again.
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
    // The view may lack a terminating NUL, which getenv needs.
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

}  // namespace kestrova::terminal
