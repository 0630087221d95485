#pragma once

#include <expected>
#include <string>
#include <utility>

#include "platform/platform_error.hpp"

namespace kestrova::platform {

// A shared library opened at run time (dlopen), closed with the object. The
// server's own modules (platform/module.hpp) are opened through it, and so is
// a vendor's library that may be absent (NVML).
class SharedLibrary {
public:
    // `name` is a path, or a file name the dynamic loader searches for.
    static std::expected<SharedLibrary, PlatformError> open(const char* name);
    SharedLibrary(SharedLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    SharedLibrary& operator=(SharedLibrary&&) = delete;
    ~SharedLibrary();

    // The address of the symbol `name`, or the loader's reason it is missing.
    std::expected<void*, PlatformError> symbol(const char* name) const;

    template <typename Function>
    std::expected<Function, PlatformError> function(const char* name) const {
        auto found = symbol(name);
        if (!found) return std::unexpected(std::move(found.error()));
        return reinterpret_cast<Function>(*found);
    }

    // Leaves the library loaded for the rest of the process: objects and
    // functions it handed out stay valid while the process exits.
    void keep_for_process() && { handle_ = nullptr; }

private:
    explicit SharedLibrary(void* handle) : handle_(handle) {}
    void* handle_;
};

}  // namespace kestrova::platform
