#include "platform/shared_library.hpp"

#include <dlfcn.h>

namespace kestrova::platform {

namespace {
std::string loader_error(std::string fallback) {
    const char* why = ::dlerror();
    return why ? std::string(why) : fallback;
}
}  // namespace

std::expected<SharedLibrary, std::string> SharedLibrary::open(const char* name) {
    void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return std::unexpected(loader_error(std::string(name) + " could not be loaded"));
    return SharedLibrary(handle);
}

SharedLibrary::~SharedLibrary() {
    if (handle_) ::dlclose(handle_);
}

std::expected<void*, std::string> SharedLibrary::symbol(const char* name) const {
    ::dlerror();
    void* found = ::dlsym(handle_, name);
    if (!found) return std::unexpected(loader_error(std::string(name) + " not found"));
    return found;
}

}  // namespace kestrova::platform
