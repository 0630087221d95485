#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>
#include <vector>

namespace kestrova::platform {

// The fields of "/proc/N/stat" that process clean-up needs.
struct ProcessStat {
    char state = 0;
    pid_t ppid = 0;
    pid_t pgrp = 0;
    pid_t session = 0;

    // Zombies and dead entries hold ids but need no ending.
    bool live() const { return state != 'Z' && state != 'X' && state != 'x'; }
};

// Parses "pid (comm) state ppid pgrp session ..."; the command name may hold
// spaces and parentheses, so fields are counted from its last ")".
std::optional<ProcessStat> parse_process_stat(std::string_view stat);

// Every process now in /proc; processes that end while it reads are skipped.
std::vector<ProcessStat> list_processes();

}  // namespace kestrova::platform
