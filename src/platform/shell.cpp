/*
 * Picks the program to start as a shell by trying sources in turn and taking the first that gives
 * a non-empty value; the command it answers carries no arguments.
 */
#include "platform/shell.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace kestrova::platform {

std::string password_database_shell() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when the system sets no limit, so 16384 bytes serve then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_shell)
        return {};
    return found->pw_shell;
}

ShellCommand default_shell() {
    if (const char* shell = std::getenv("SHELL"); shell && *shell) return {shell, {}};
    if (auto shell = password_database_shell(); !shell.empty()) return {shell, {}};
    if (::access("/bin/bash", X_OK) == 0) return {"/bin/bash", {}};
    return {"/bin/sh", {}};
}

}  // namespace kestrova::platform
