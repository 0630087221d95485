/*
 * Takes a snapshot of the running processes from /proc. list_processes walks the numeric
 * directories, reads each stat file once and hands the text to parse_process_stat, which cuts the
 * fields off the front in order. An entry that cannot be opened, read or parsed is left out
 * instead of failing the whole list.
 */
#include "platform/process_table.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <string>

#include "platform/dir_handle.hpp"
#include "platform/fd.hpp"

namespace kestrova::platform {

namespace {

bool is_number(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name)
        if (c < '0' || c > '9') return false;
    return true;
}

// Takes the next space-separated field off the front of `rest`.
std::string_view next_field(std::string_view& rest) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    auto end = rest.find(' ');
    if (end == std::string_view::npos) end = rest.size();
    auto field = rest.substr(0, end);
    rest.remove_prefix(end);
    return field;
}

bool parse_id(std::string_view field, pid_t& out) {
    auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), out);
    // The number must fill the whole field: "12x" stops early and is refused, as is a value too
    // large for pid_t.
    return error == std::errc() && end == field.data() + field.size();
}

}  // namespace

std::optional<ProcessStat> parse_process_stat(std::string_view stat) {
    // In "42 (a) b) S 1 42 42" the last ")" stands before " S", giving state S, ppid 1, pgrp 42
    // and session 42.
    auto close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    ProcessStat out;
    auto state = next_field(rest);
    if (state.empty()) return std::nullopt;
    out.state = state.front();
    // Each call advances rest, so the operands must stay in the order of the fields.
    if (!parse_id(next_field(rest), out.ppid) || !parse_id(next_field(rest), out.pgrp) ||
        !parse_id(next_field(rest), out.session))
        return std::nullopt;
    return out;
}

std::vector<ProcessStat> list_processes() {
    std::vector<ProcessStat> processes;
    DirHandle proc(::opendir("/proc"));
    if (!proc) return processes;
    while (dirent* entry = ::readdir(proc.get())) {
        if (!is_number(entry->d_name)) continue;
        std::string path = std::string("/proc/") + entry->d_name + "/stat";
        Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!file) continue;  // gone meanwhile
        char buffer[1024];
        // The wanted fields stand near the front, so a line cut off at 1024 bytes still parses.
        ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got <= 0) continue;
        if (auto stat = parse_process_stat(std::string_view(buffer, static_cast<std::size_t>(got))))
            processes.push_back(*stat);
    }
    return processes;
}

}  // namespace kestrova::platform
