#include "platform/shared_library.hpp"

#include <dlfcn.h>

namespace kestrova::platform {

namespace {
PlatformError loader_error(std::string fallback) {
    const char* why = ::dlerror();
    return {PlatformError::Kind::library, why ? std::string(why) : std::move(fallback)};
}
}  // namespace

std::expected<SharedLibrary, PlatformError> SharedLibrary::open(const char* name) {
    void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return std::unexpected(loader_error(std::string(name) + " could not be loaded"));
    return SharedLibrary(handle);
}

SharedLibrary::~SharedLibrary() {
    if (handle_) ::dlclose(handle_);
}

std::expected<void*, PlatformError> SharedLibrary::symbol(const char* name) const {
    ::dlerror();
    void* found = ::dlsym(handle_, name);
    if (!found) return std::unexpected(loader_error(std::string(name) + " not found"));
    return found;
}

}  // namespace kestrova::platform
