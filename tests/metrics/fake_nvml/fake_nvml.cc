// A stand-in for the NVIDIA management library with one GPU and fixed
// figures. FAKE_NVML_FAIL names calls that fail: "device", "name", "rates",
// "memory", "compute", "graphics"; FAKE_NVML_BAD_NAME makes the name invalid UTF-8.
#include <cstdlib>
#include <cstring>

namespace {

// Callers reach these functions by their C names, so the field order and types of this struct and
// the next two are the binary contract with whoever fills or reads them.
struct Utilization {
    unsigned gpu;
    unsigned memory;
};
struct MemoryV2 {
    unsigned version;
    unsigned long long total, reserved, free, used;
};
struct ProcessInfoV3 {
    unsigned pid;
    unsigned long long used;
    unsigned gpu_instance, compute_instance;
};

constexpr int ok = 0, failed = 999, insufficient = 7, argument = 2;
// Its address serves as the handle of GPU 0; calls that take a device compare against it and fail
// for any other pointer.
int device_token = 0;

// Read anew on each call, so a test can switch failures on and off while the library stays loaded.
// The match is by substring, so any separator between names will do.
bool fails(const char* call) {
    const char* list = std::getenv("FAKE_NVML_FAIL");
    return list && std::strstr(list, call);
}

// Two-step protocol: with too little room or no buffer, nothing is copied and `count` gets the
// number of rows needed. A caller passing 0 learns 2, then calls again with room for 2 rows.
int list(const ProcessInfoV3* rows, unsigned n, unsigned* count, ProcessInfoV3* out) {
    if (*count < n || !out) {
        *count = n;
        return insufficient;
    }
    for (unsigned i = 0; i < n; ++i) out[i] = rows[i];
    *count = n;
    return ok;
}

}  // namespace

extern "C" {

int nvmlInit_v2() { return ok; }
int nvmlShutdown() { return ok; }

int nvmlDeviceGetHandleByIndex_v2(unsigned index, void** device) {
    if (index != 0 || fails("device")) return failed;
    *device = &device_token;
    return ok;
}

int nvmlDeviceGetName(void* device, char* name, unsigned length) {
    // The longer of the two names, "Fake GPU 9000", takes 14 bytes with its terminator, so the
    // length check keeps the copy below within the buffer.
    if (device != &device_token || fails("name") || length < 16) return failed;
    std::strcpy(name, std::getenv("FAKE_NVML_BAD_NAME") ? "Fake \xff GPU" : "Fake GPU 9000");
    return ok;
}

int nvmlDeviceGetUtilizationRates(void* device, Utilization* rates) {
    if (device != &device_token || fails("rates")) return failed;
    *rates = Utilization{42, 7};
    return ok;
}

int nvmlDeviceGetMemoryInfo_v2(void* device, MemoryV2* info) {
    if (device != &device_token || fails("memory")) return failed;
    // The caller must set `version` before the call; any other value is refused with the struct
    // left as it was.
    if (info->version != 0x02000028) return argument;
    info->total = 8ULL << 30;
    info->reserved = 1;
    // 8 GiB less the 3 GiB in use leaves 5 GiB.
    info->free = (8ULL << 30) - (3ULL << 30);
    info->used = 3ULL << 30;
    return ok;
}

// Process 100 is in both lists; process 200's figure is not available.
int nvmlDeviceGetComputeRunningProcesses_v3(void* device, unsigned* count, ProcessInfoV3* out) {
    static const ProcessInfoV3 rows[] = {{100, 100'000'000, 0, 0}, {200, ~0ULL, 0, 0}};
    if (device != &device_token || fails("compute")) return failed;
    return list(rows, 2, count, out);
}

int nvmlDeviceGetGraphicsRunningProcesses_v3(void* device, unsigned* count, ProcessInfoV3* out) {
    static const ProcessInfoV3 rows[] = {{100, 50'000'000, 0, 0}, {300, 7, 0, 0}};
    if (device != &device_token || fails("graphics")) return failed;
    return list(rows, 2, count, out);
}
}
