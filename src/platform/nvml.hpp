#pragma once

#include <expected>
#include <memory>
#include <string>

#include "platform/shared_library.hpp"

namespace kestrova::platform {

// The NVIDIA management library, opened at run time. Absent on machines
// without the driver, and then GPU figures are simply not reported.
class Nvml {
public:
    // `library` is the driver's library unless a test names a stand-in.
    static std::expected<std::shared_ptr<Nvml>, PlatformError> load(const char* library = "libnvidia-ml.so.1");
    explicit Nvml(SharedLibrary library) : library_(std::move(library)) {}
    ~Nvml();
    Nvml(const Nvml&) = delete;
    Nvml& operator=(const Nvml&) = delete;
    // The function `name`, or null when the library has none.
    void* symbol(const char* name) const;

private:
    SharedLibrary library_;
};

}  // namespace kestrova::platform
