#include "platform/process_group.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <string>
#include <string_view>

#include "platform/fd.hpp"

namespace kestrova::platform::detail {

namespace {

// From "/proc/N/stat": "pid (comm) state ppid pgrp ...". The command name may
// hold spaces and parentheses, so fields are counted from its last ")".
bool is_live_member(std::string_view stat, pid_t pgid) {
    auto close = stat.rfind(')');
    if (close == std::string_view::npos || close + 2 >= stat.size()) return false;
    std::string_view rest = stat.substr(close + 2);
    char state = rest[0];
    if (state == 'Z' || state == 'X' || state == 'x') return false;
    auto skip_field = [&rest] {
        auto space = rest.find(' ');
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    };
    skip_field();  // state
    skip_field();  // ppid
    pid_t group = 0;
    auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), group);
    return error == std::errc() && group == pgid;
}

}  // namespace

bool group_has_live_members(pid_t pgid) {
    DIR* proc = ::opendir("/proc");
    if (!proc) return false;
    bool found = false;
    while (dirent* entry = ::readdir(proc)) {
        if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
        std::string path = std::string("/proc/") + entry->d_name + "/stat";
        Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!file) continue;  // gone meanwhile
        char buffer[512];
        ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got > 0 && is_live_member(std::string_view(buffer, static_cast<std::size_t>(got)), pgid)) {
            found = true;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

}  // namespace kestrova::platform::detail
