#pragma once

// GPU 0's figures through the NVIDIA management library. Every call may
// fail; a failure leaves its figure absent.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace kestrova::platform {
class Nvml;
}

namespace kestrova::metrics {

struct GpuMemory {
    std::uint64_t used = 0;
    std::uint64_t total = 0;
};

// Process id -> GPU memory in bytes.
using GpuProcessMemory = std::map<std::uint32_t, std::uint64_t>;

// GPU index 0 of a loaded library; only valid while the library is.
class Gpu0 {
public:
    // nullopt when the library has no device 0.
    static std::optional<Gpu0> open(const platform::Nvml& nvml);

    std::optional<std::string> name() const;
    std::optional<std::uint32_t> utilization() const;
    std::optional<GpuMemory> memory() const;
    // Compute and graphics processes' memory, summed per process; lists
    // that cannot be read add nothing.
    GpuProcessMemory process_memory() const;

private:
    Gpu0(const platform::Nvml& nvml, void* device) : nvml_(&nvml), device_(device) {}
    void add_running_processes(const char* function, GpuProcessMemory& into) const;

    const platform::Nvml* nvml_;
    void* device_;
};

}  // namespace kestrova::metrics
