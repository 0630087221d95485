#include "terminal/shell.hpp"

#include <pwd.h>
#include <unistd.h>

#include "terminal/command_path.hpp"
#include "terminal/environment.hpp"
#include "terminal/log.hpp"

namespace kestrova::terminal {

namespace {

std::optional<std::string> password_database_shell() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_shell)
        return std::nullopt;
    return std::string(found->pw_shell);
}

}  // namespace

ShellCommand detect_default_shell() {
    for (const auto& candidate : {environment_value("SHELL"), password_database_shell()}) {
        if (!candidate || candidate->empty()) continue;
        if (auto program = find_in_path(*candidate)) {
            log_line("[shell] detected shell: " + *program);
            return {*program, {}};
        }
    }
    const std::string fallback = find_in_path("/bin/bash") ? "/bin/bash" : "/bin/sh";
    log_line("[shell] fallback to " + fallback);
    return {fallback, {}};
}

ShellCommand choose_shell(const std::optional<std::string>& shell, const std::optional<std::vector<std::string>>& args) {
    if (shell) return {*shell, args.value_or(std::vector<std::string>{})};
    return detect_default_shell();
}

}  // namespace kestrova::terminal
