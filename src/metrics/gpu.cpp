/*
 * Reads the first GPU's figures by looking up NVML functions by name at run time and calling them
 * through typed pointers. Gpu0::open obtains the device handle that the other methods pass back to
 * the library. Each method looks up its own function, so one that is missing or fails costs only
 * its own figure.
 */
#include "metrics/gpu.hpp"

#include <cstring>
#include <vector>

#include "platform/nvml.hpp"
#include "util/utf8.hpp"

namespace kestrova::metrics {

namespace {

// The library's published structures and codes.
constexpr int nvml_success = 0;
constexpr int nvml_insufficient_size = 7;
constexpr unsigned memory_v2_version = 0x02000028;  // 40 bytes, version 2
constexpr unsigned long long memory_not_available = ~0ULL;

struct Utilization {
    unsigned gpu;
    unsigned memory;
};
// Layout shared with the library: 4 bytes of version, 4 of padding and four 8-byte counters make
// the 40 (0x28) in the version constant on 64-bit targets.
struct MemoryV2 {
    unsigned version;
    unsigned long long total;
    unsigned long long reserved;
    unsigned long long free;
    unsigned long long used;
};
// The library fills an array of these, so size and member order must match its own structure.
struct ProcessInfoV3 {
    unsigned pid;
    unsigned long long used_gpu_memory;
    unsigned gpu_instance_id;
    unsigned compute_instance_id;
};

// The cast checks nothing: Fn must be the function's exact C signature, and callers test the
// result for null before calling.
template <class Fn>
Fn entry(const platform::Nvml& nvml, const char* name) {
    return reinterpret_cast<Fn>(nvml.symbol(name));
}

}  // namespace

std::optional<Gpu0> Gpu0::open(const platform::Nvml& nvml) {
    auto by_index = entry<int (*)(unsigned, void**)>(nvml, "nvmlDeviceGetHandleByIndex_v2");
    void* device = nullptr;
    if (!by_index || by_index(0, &device) != nvml_success) return std::nullopt;
    return Gpu0(nvml, device);
}

std::optional<std::string> Gpu0::name() const {
    auto get = entry<int (*)(void*, char*, unsigned)>(*nvml_, "nvmlDeviceGetName");
    char buffer[96] = {};
    if (!get || get(device_, buffer, sizeof buffer) != nvml_success) return std::nullopt;
    // strnlen bounds the read to the buffer even if no terminator was written.
    std::string text(buffer, strnlen(buffer, sizeof buffer));
    if (!utf8::is_valid(text)) return std::nullopt;
    return text;
}

std::optional<std::uint32_t> Gpu0::utilization() const {
    auto get = entry<int (*)(void*, Utilization*)>(*nvml_, "nvmlDeviceGetUtilizationRates");
    Utilization rates{};
    if (!get || get(device_, &rates) != nvml_success) return std::nullopt;
    return rates.gpu;
}

std::optional<GpuMemory> Gpu0::memory() const {
    auto get = entry<int (*)(void*, MemoryV2*)>(*nvml_, "nvmlDeviceGetMemoryInfo_v2");
    MemoryV2 info{};
    // Must be set before the call, as the library uses it to recognise the structure's layout.
    info.version = memory_v2_version;
    if (!get || get(device_, &info) != nvml_success) return std::nullopt;
    return GpuMemory{info.used, info.total};
}

void Gpu0::add_running_processes(const char* function, GpuProcessMemory& into) const {
    auto list = entry<int (*)(void*, unsigned*, ProcessInfoV3*)>(*nvml_, function);
    if (!list) return;
    unsigned count = 0;
    // A first call with no room asks for the size: success means there is nothing to list, and
    // "insufficient size" leaves the needed number in count.
    int rc = list(device_, &count, nullptr);
    if (rc == nvml_success || count == 0) return;
    if (rc != nvml_insufficient_size) return;
    // Room for processes that start between the two calls.
    std::vector<ProcessInfoV3> entries(count + 5);
    // Capacity on the way in, entries written on the way out. If the first call said 3, there is
    // room for 8; if 4 come back, the list is cut to 4.
    count = static_cast<unsigned>(entries.size());
    if (list(device_, &count, entries.data()) != nvml_success) return;
    entries.resize(std::min<std::size_t>(count, entries.size()));
    // Skipping the "not available" marker keeps a huge false number out of the sum; a process with
    // no other entry stays out of the map.
    for (const auto& e : entries)
        if (e.used_gpu_memory != memory_not_available) into[e.pid] += e.used_gpu_memory;
}

GpuProcessMemory Gpu0::process_memory() const {
    GpuProcessMemory map;
    add_running_processes("nvmlDeviceGetComputeRunningProcesses_v3", map);
    add_running_processes("nvmlDeviceGetGraphicsRunningProcesses_v3", map);
    return map;
}

}  // namespace kestrova::metrics
