#include "platform/lazy_import.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace kestrova::platform {

namespace {

std::mutex binding;

std::string loader_error(const std::string& fallback) {
    const char* why = ::dlerror();
    return why ? std::string(why) : fallback;
}

// Called with `binding` held. The library stays loaded for the process, as a
// linked one does.
std::expected<void, std::string> bind_all(LazyImport& import) {
    if (__atomic_load_n(&import.handle, __ATOMIC_ACQUIRE)) return {};
    void* handle = ::dlopen(import.soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return std::unexpected(loader_error(std::string(import.soname) + " could not be loaded"));
    // All found before any slot changes: a library without one of them is closed again.
    std::vector<void*> functions(import.count);
    for (std::uint64_t i = 0; i < import.count; ++i) {
        ::dlerror();
        functions[i] = ::dlsym(handle, import.names[i]);
        if (!functions[i]) {
            auto why = loader_error(std::string(import.names[i]) + " not found in " + import.soname);
            ::dlclose(handle);
            return std::unexpected(std::move(why));
        }
    }
    for (std::uint64_t i = 0; i < import.count; ++i) __atomic_store_n(&import.slots[i], functions[i], __ATOMIC_RELEASE);
    __atomic_store_n(&import.handle, handle, __ATOMIC_RELEASE);
    return {};
}

}  // namespace

std::expected<void, std::string> load_lazy_import(LazyImport& import) {
    if (__atomic_load_n(&import.handle, __ATOMIC_ACQUIRE)) return {};
    std::lock_guard lock(binding);
    return bind_all(import);
}

}  // namespace kestrova::platform

extern "C" void* kestrova_lazy_bind(kestrova::platform::LazyImport* import, std::uint64_t index) {
    if (auto bound = kestrova::platform::load_lazy_import(*import); !bound) {
        // No caller to hand an error to: the function it called does not exist.
        std::fprintf(stderr, "kestrova: %s\n", bound.error().c_str());
        std::abort();
    }
    return __atomic_load_n(&import->slots[index], __ATOMIC_ACQUIRE);
}
