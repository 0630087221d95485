/*
 * Opens the NVML library at run time and hands out the object only once nvmlInit_v2 has answered
 * 0.
 */
#include "platform/nvml.hpp"

namespace kestrova::platform {

std::expected<std::shared_ptr<Nvml>, PlatformError> Nvml::load(const char* library) {
    using Kind = PlatformError::Kind;
    auto opened = SharedLibrary::open(library);
    if (!opened) return std::unexpected(std::move(opened.error()));
    auto lib = std::make_shared<Nvml>(std::move(*opened));
    using InitFn = int (*)();
    auto init = reinterpret_cast<InitFn>(lib->symbol("nvmlInit_v2"));
    if (!init) return std::unexpected(PlatformError{Kind::library, "nvmlInit_v2 not found in " + std::string(library)});
    if (int rc = init(); rc != 0)
        return std::unexpected(PlatformError{Kind::library, "nvmlInit_v2 failed with code " + std::to_string(rc)});
    return lib;
}

Nvml::~Nvml() {
    using ShutdownFn = int (*)();
    // Runs before the member library_ is destroyed, so the function is still there to call.
    if (auto shutdown = reinterpret_cast<ShutdownFn>(symbol("nvmlShutdown"))) shutdown();
}

// The lookup's error is dropped: a missing symbol becomes null, which callers must test before
// calling.
void* Nvml::symbol(const char* name) const { return library_.symbol(name).value_or(nullptr); }

}  // namespace kestrova::platform
