#include "platform/nvml.hpp"

#include <dlfcn.h>

namespace kestrova::platform {

std::expected<std::shared_ptr<Nvml>, std::string> Nvml::load(const char* library) {
    void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        return std::unexpected(std::string(why ? why : "the GPU library could not be loaded"));
    }
    auto lib = std::make_shared<Nvml>(handle);
    using InitFn = int (*)();
    auto init = reinterpret_cast<InitFn>(lib->symbol("nvmlInit_v2"));
    if (!init) return std::unexpected(std::string("nvmlInit_v2 not found in " + std::string(library)));
    if (int rc = init(); rc != 0) return std::unexpected("nvmlInit_v2 failed with code " + std::to_string(rc));
    return lib;
}

Nvml::~Nvml() {
    using ShutdownFn = int (*)();
    if (auto shutdown = reinterpret_cast<ShutdownFn>(symbol("nvmlShutdown"))) shutdown();
    ::dlclose(handle_);
}

void* Nvml::symbol(const char* name) const { return ::dlsym(handle_, name); }

}  // namespace kestrova::platform
