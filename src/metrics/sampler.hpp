#pragma once

// The machine's processor, memory and process figures, sampled from /proc on
// request. One mutex serialises the metrics, the process list and the kill:
// callers run them on the blocking pool, one at a time.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "metrics/answers.hpp"
#include "metrics/proc_text.hpp"

namespace kestrova::platform {
class Nvml;
}

namespace kestrova::metrics {

enum class KillOutcome { ended, not_listed, refused };

class SystemSampler {
public:
    // Takes the first processor sample, so that the first metrics request
    // already measures an interval.
    SystemSampler();
    SystemSampler(const SystemSampler&) = delete;
    SystemSampler& operator=(const SystemSampler&) = delete;

    // `gpu` is the loaded GPU library or null. All three block.
    SystemMetrics sample_metrics(const platform::Nvml* gpu);
    ProcessList sample_processes(const platform::Nvml* gpu);
    // Ends a process of the last listing with SIGKILL; never a group.
    KillOutcome kill_process(std::uint32_t pid);

private:
    struct Process {
        std::string comm;
        std::vector<std::string> args;
        char state = 0;
        float cpu_usage = 0;
        std::uint64_t memory_bytes = 0;
        std::uint64_t previous_ticks = 0;
    };

    void refresh_cpu();
    void refresh_processes();

    std::mutex mutex_;
    std::uint32_t cpu_count_ = 1;
    CpuTimes previous_cpu_;
    float cpu_usage_ = 0;
    std::uint64_t previous_system_ticks_ = 0;
    std::map<std::uint32_t, Process> processes_;
};

std::shared_ptr<SystemSampler> make_system_sampler();

// The name of a process row: the file name of the first argument, else the
// kernel's command name, each only when it is UTF-8.
std::string process_name(const std::vector<std::string>& args, const std::string& comm);
// The arguments that are UTF-8, joined with one blank.
std::string process_command(const std::vector<std::string>& args);
// The local ports of every TCP and UDP endpoint, IPv4 and IPv6, per process
// id, ascending and each once.
std::map<std::uint32_t, std::vector<std::uint16_t>> ports_by_process();

}  // namespace kestrova::metrics
