#pragma once

#include <expected>
#include <memory>
#include <string>

namespace kestrova::platform {

// The NVIDIA management library, loaded at run time. Absent on machines
// without the driver, and then GPU figures are simply not reported.
class Nvml {
public:
    // `library` is the driver's library unless a test names a stand-in.
    static std::expected<std::shared_ptr<Nvml>, std::string> load(const char* library = "libnvidia-ml.so.1");
    // Takes over a handle from dlopen.
    explicit Nvml(void* handle) : handle_(handle) {}
    ~Nvml();
    Nvml(const Nvml&) = delete;
    Nvml& operator=(const Nvml&) = delete;
    void* symbol(const char* name) const;

private:
    void* handle_;
};

}  // namespace kestrova::platform
