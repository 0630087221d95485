/*
 * Records each variable's old value before changing it and replays the records backwards on
 * destruction.
 */
#include "support/scoped_env.hpp"

#include <cstdlib>

namespace kestrova::test {

namespace {

void put(const std::string& name, const std::optional<std::string>& value) {
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

}  // namespace

ScopedEnv::~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) put(it->first, it->second);
}

void ScopedEnv::set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    // An unset variable is saved as nullopt, so it is unset again rather than left empty.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    put(name, value);
}

}  // namespace kestrova::test
