/*
 * Samples processor, memory, process and GPU figures, and ends listed processes. Each sampling
 * call locks mutex_, refreshes its figures from /proc and copies them into an answer. Processor
 * usage is the growth of tick counters since the previous sample: previous_cpu_ serves the
 * metrics, previous_system_ticks_ and processes_ serve the process list, so the two measure
 * separate intervals. kill_process accepts only ids found in processes_, so a listing has to come
 * first. Ports are found by joining the /proc/net tables to the descriptors of each process on the
 * socket inode.
 */
#include "metrics/sampler.hpp"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <unordered_map>

#include "metrics/gpu.hpp"
#include "platform/dir_handle.hpp"
#include "util/utf8.hpp"

namespace kestrova::metrics {

namespace {

// Picks the process folders out of /proc by accepting only names that are a number throughout:
// "42" passes, "self" and "4x" do not.
std::optional<std::uint32_t> pid_of(std::string_view name) {
    std::uint32_t pid = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end != name.data() + name.size() || name.empty()) return std::nullopt;
    return pid;
}

// The ids are a snapshot: a process may end before its files are read, so callers have to cope
// with failing reads. If /proc cannot be opened the list is empty.
std::vector<std::uint32_t> live_pids() {
    std::vector<std::uint32_t> pids;
    platform::DirHandle proc(::opendir("/proc"));
    if (!proc) return pids;
    while (dirent* entry = ::readdir(proc.get()))
        if (auto pid = pid_of(entry->d_name)) pids.push_back(*pid);
    return pids;
}

std::string proc_path(std::uint32_t pid, const char* leaf) { return "/proc/" + std::to_string(pid) + "/" + leaf; }

std::uint64_t system_ticks() {
    auto text = read_proc_file("/proc/stat");
    if (!text) return 0;
    auto times = parse_cpu_times(*text);
    return times ? times->total : 0;
}

// Difference of a counter that may have been reset: then the new value counts whole.
std::uint64_t growth(std::uint64_t now, std::uint64_t before) { return now >= before ? now - before : now; }

// The socket inodes a process holds open.
std::vector<std::uint64_t> socket_inodes(std::uint32_t pid) {
    std::vector<std::uint64_t> inodes;
    auto folder = proc_path(pid, "fd");
    platform::DirHandle fds(::opendir(folder.c_str()));
    // The folder cannot be opened when the process has ended or the server lacks the rights to it;
    // the process is then listed without ports.
    if (!fds) return inodes;
    constexpr std::string_view prefix = "socket:[";
    while (dirent* entry = ::readdir(fds.get())) {
        if (entry->d_name[0] == '.') continue;
        char target[64];
        auto link = folder + "/" + entry->d_name;
        ssize_t got = ::readlink(link.c_str(), target, sizeof target);
        if (got <= 0) continue;
        // readlink writes no terminator, so the length must come from its result. A target cut off
        // at the buffer's size fails the ']' test or the number check below.
        std::string_view text(target, static_cast<std::size_t>(got));
        if (!text.starts_with(prefix) || !text.ends_with(']')) continue;
        // For "socket:[123]" this takes 12 - 8 - 1 = 3 characters from position 8. The two tests
        // above ensure at least 9 characters, so the length cannot wrap.
        text = text.substr(prefix.size(), text.size() - prefix.size() - 1);
        std::uint64_t inode = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), inode);
        if (error == std::errc() && end == text.data() + text.size()) inodes.push_back(inode);
    }
    return inodes;
}

std::string_view state_name(char state) {
    switch (state) {
    case 'R': return "Run";
    case 'S': return "Sleep";
    case 'D': return "UninterruptibleDiskSleep";
    case 'Z': return "Zombie";
    case 'T': return "Stop";
    case 't': return "Tracing";
    case 'X':
    case 'x': return "Dead";
    case 'I': return "Idle";
    case 'W': return "Waking";
    case 'K': return "Wakekill";
    case 'P': return "Parked";
    default: return "Unknown";
    }
}

// The last component of a path; "" for a root, a drive, or a path ending in "..".
std::string_view file_name(std::string_view path) {
    while (true) {
        auto slash = path.find_last_of("/\\");
        auto last = slash == std::string_view::npos ? path : path.substr(slash + 1);
        // A trailing "." names the folder before it, so it is dropped and the search repeats:
        // "/opt/app/." gives "app".
        if (last == "." && slash != std::string_view::npos) {
            path = path.substr(0, slash);
            continue;
        }
        if (last == ".." || (last.size() == 2 && last[1] == ':')) return {};
        return last;
    }
}

}  // namespace

SystemSampler::SystemSampler() {
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf answers -1 on failure; the count then falls back to 1 because it is a factor in each
    // process's usage.
    cpu_count_ = online > 0 ? static_cast<std::uint32_t>(online) : 1;
    refresh_cpu();
}

void SystemSampler::refresh_cpu() {
    auto text = read_proc_file("/proc/stat");
    auto now = text ? parse_cpu_times(*text) : std::nullopt;
    if (!now) {
        // A failed read keeps previous_cpu_, so the next good sample spans the longer interval.
        cpu_usage_ = 100.0f;
        return;
    }
    auto total = growth(now->total, previous_cpu_.total);
    // The idle counter can step back on its own, and growth then returns its whole value. The cap
    // keeps total - idle from wrapping. With total grown by 200 and idle by 150 the usage is 25.
    auto idle = std::min(growth(now->idle, previous_cpu_.idle), total);
    cpu_usage_ = total == 0 ? 0.0f : static_cast<float>(100.0 * double(total - idle) / double(total));
    previous_cpu_ = *now;
}

SystemMetrics SystemSampler::sample_metrics(const platform::Nvml* gpu) {
    std::lock_guard lock(mutex_);
    refresh_cpu();
    auto meminfo = read_proc_file("/proc/meminfo");
    auto memory = meminfo ? parse_meminfo(*meminfo) : MemoryFigures{};
    SystemMetrics out;
    out.cpuUsage = cpu_usage_;
    out.memTotalBytes = memory.total_bytes;
    out.memUsedBytes = memory.total_bytes - memory.available_bytes;
    // Without a library or a device the GPU fields keep their defaults.
    if (auto device = gpu ? Gpu0::open(*gpu) : std::nullopt) {
        out.gpuUsage = static_cast<float>(device->utilization().value_or(0));
        auto figures = device->memory().value_or(GpuMemory{});
        out.gpuMemoryUsedBytes = figures.used;
        out.gpuMemoryTotalBytes = figures.total;
    }
    return out;
}

// Builds a new map from the ids alive now, taking over what is known of each from the old map, so
// ended processes drop out when the maps are exchanged. The caller must hold mutex_.
void SystemSampler::refresh_processes() {
    const auto system_now = system_ticks();
    const auto system_delta = growth(system_now, previous_system_ticks_);
    previous_system_ticks_ = system_now;
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    std::map<std::uint32_t, Process> refreshed;
    for (auto pid : live_pids()) {
        auto stat_text = read_proc_file(proc_path(pid, "stat"));
        auto stat = stat_text ? parse_pid_stat(*stat_text) : std::nullopt;
        if (!stat) continue;  // ended meanwhile
        auto known = processes_.find(pid);
        // Carries previous_ticks and the arguments over. The moved-from entry is not used again,
        // since processes_ is replaced at the end.
        Process process = known != processes_.end() ? std::move(known->second) : Process{};
        process.comm = stat->comm;
        process.state = stat->state;
        if (process.args.empty()) {
            if (auto cmdline = read_proc_file(proc_path(pid, "cmdline"))) process.args = split_cmdline(*cmdline);
        }
        // A process seen for the first time has previous_ticks 0, so all its processor time so far
        // counts.
        auto ticks = growth(stat->cpu_ticks, process.previous_ticks);
        process.previous_ticks = stat->cpu_ticks;
        // system_delta sums the ticks of all processors, so the factor cpu_count_ makes 100 stand
        // for one fully used processor: 100 ticks out of 800 on 8 processors give 100. The zero
        // test avoids a division by zero when the counter did not move or could not be read.
        process.cpu_usage = system_delta == 0
                                ? 0.0f
                                : static_cast<float>(100.0 * double(ticks) / double(system_delta) * cpu_count_);
        process.memory_bytes = stat->rss_pages * page;
        refreshed.emplace(pid, std::move(process));
    }
    processes_ = std::move(refreshed);
}

ProcessList SystemSampler::sample_processes(const platform::Nvml* gpu) {
    std::lock_guard lock(mutex_);
    refresh_processes();
    // This walks /proc again after the refresh, so it may see processes that processes_ lacks. The
    // loop below follows processes_ and ignores them.
    auto ports = ports_by_process();
    ProcessList out;
    GpuProcessMemory gpu_memory;
    if (auto device = gpu ? Gpu0::open(*gpu) : std::nullopt) {
        out.gpuAvailable = true;
        out.gpuName = device->name();
        out.gpuUsage = device->utilization();
        if (auto figures = device->memory()) {
            out.gpuMemoryUsedBytes = figures->used;
            out.gpuMemoryTotalBytes = figures->total;
        }
        gpu_memory = device->process_memory();
    }
    out.processes.reserve(processes_.size());
    for (const auto& [pid, process] : processes_) {
        ProcessInfo info;
        info.pid = pid;
        info.name = process_name(process.args, process.comm);
        info.cmd = process_command(process.args);
        info.cpuUsage = process.cpu_usage;
        info.memoryBytes = process.memory_bytes;
        if (auto found = gpu_memory.find(pid); found != gpu_memory.end()) info.gpuMemoryBytes = found->second;
        if (auto found = ports.find(pid); found != ports.end()) info.ports = found->second;
        info.status = std::string(state_name(process.state));
        out.processes.push_back(std::move(info));
    }
    out.cpuCount = cpu_count_;
    return out;
}

// processes_ holds the last listing, so before the first sample_processes every id answers
// not_listed.
KillOutcome SystemSampler::kill_process(std::uint32_t pid) {
    std::lock_guard lock(mutex_);
    // Id 0 and ids beyond INT_MAX would name a process group to kill(2).
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX) || !processes_.contains(pid))
        return KillOutcome::not_listed;
    // Every failure of kill counts as refused, also when the process has ended since the listing.
    return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0 ? KillOutcome::ended : KillOutcome::refused;
}

std::shared_ptr<SystemSampler> make_system_sampler() { return std::make_shared<SystemSampler>(); }

std::string process_name(const std::vector<std::string>& args, const std::string& comm) {
    if (!args.empty()) {
        auto name = file_name(args.front());
        // An empty file name, as from "/usr/bin/", falls through to comm just like one that is not
        // UTF-8. If comm is not UTF-8 either, the name is empty.
        if (!name.empty() && utf8::is_valid(name)) return std::string(name);
    }
    return utf8::is_valid(comm) ? comm : std::string();
}

std::string process_command(const std::vector<std::string>& args) {
    std::string cmd;
    for (const auto& arg : args) {
        if (!utf8::is_valid(arg)) continue;
        // Testing cmd instead of the position avoids a leading blank when the first arguments were
        // skipped.
        if (!cmd.empty()) cmd += ' ';
        cmd += arg;
    }
    return cmd;
}

std::map<std::uint32_t, std::vector<std::uint16_t>> ports_by_process() {
    // Keyed by inode because that is the only value the socket tables share with the descriptor
    // links.
    std::unordered_map<std::uint64_t, std::vector<std::uint16_t>> port_of_inode;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6", "/proc/net/udp", "/proc/net/udp6"}) {
        auto text = read_proc_file(table);
        if (!text) continue;
        for (const auto& row : parse_socket_table(*text)) port_of_inode[row.inode].push_back(row.local_port);
    }
    std::map<std::uint32_t, std::vector<std::uint16_t>> ports;
    // Without sockets there is nothing to match, which saves reading the descriptors of every
    // process.
    if (port_of_inode.empty()) return ports;
    for (auto pid : live_pids()) {
        std::vector<std::uint16_t> held;
        // A socket shared after a fork appears among the descriptors of each holder, so its port
        // is listed for all of them.
        for (auto inode : socket_inodes(pid))
            if (auto found = port_of_inode.find(inode); found != port_of_inode.end())
                held.insert(held.end(), found->second.begin(), found->second.end());
        if (held.empty()) continue;
        std::sort(held.begin(), held.end());
        // unique removes only equal neighbours, hence the sort first: 443, 80, 443 becomes 80,
        // 443.
        held.erase(std::unique(held.begin(), held.end()), held.end());
        ports.emplace(pid, std::move(held));
    }
    return ports;
}

}  // namespace kestrova::metrics
