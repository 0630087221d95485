#pragma once

// Readers of the /proc texts the system routes sample. The parsers take the
// text so that tests can feed them fixed tables.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::metrics {

// The "cpu" line of /proc/stat: all time and the idle part, in clock ticks.
struct CpuTimes {
    std::uint64_t total = 0;
    std::uint64_t idle = 0;
};
std::optional<CpuTimes> parse_cpu_times(std::string_view proc_stat);

struct MemoryFigures {
    std::uint64_t total_bytes = 0;
    std::uint64_t available_bytes = 0;
};
// MemTotal and MemAvailable of /proc/meminfo; zeros when they are missing.
MemoryFigures parse_meminfo(std::string_view meminfo);

// The figures of "/proc/N/stat" a process row needs.
struct PidStat {
    std::string comm;
    char state = 0;
    std::uint64_t cpu_ticks = 0;  // user + system time
    std::uint64_t rss_pages = 0;
};
std::optional<PidStat> parse_pid_stat(std::string_view stat);

// The arguments of "/proc/N/cmdline" (NUL-separated).
std::vector<std::string> split_cmdline(std::string_view cmdline);

// One endpoint of a /proc/net/{tcp,tcp6,udp,udp6} table.
struct SocketRow {
    std::uint16_t local_port = 0;
    std::uint64_t inode = 0;
};
std::vector<SocketRow> parse_socket_table(std::string_view table);

// The whole of a small /proc file; nullopt when it cannot be read.
std::optional<std::string> read_proc_file(const std::string& path);

}  // namespace kestrova::metrics
