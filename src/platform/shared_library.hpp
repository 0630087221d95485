#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <utility>

#include "platform/fd.hpp"
#include "platform/platform_error.hpp"

namespace kestrova::platform {

// A shared library opened at run time (dlopen), closed with the object. The
// server's own modules (platform/module.hpp) are opened through it, and so is
// a vendor's library that may be absent (NVML).
class SharedLibrary {
public:
    // `name` is a path, or a file name the dynamic loader searches for.
    static std::expected<SharedLibrary, PlatformError> open(const char* name);
    // The library in `file`, checked before the loader maps it: a regular file
    // (opened without waiting, so a FIFO cannot stall the loader) holding an
    // ELF shared object of this machine whose segments all lie within the file
    // (touching a segment past its end kills the process). The loader reads the
    // very file that was checked, through its descriptor.
    static std::expected<SharedLibrary, PlatformError> open_file(const std::filesystem::path& file);
    SharedLibrary(SharedLibrary&& other) noexcept
        : handle_(std::exchange(other.handle_, nullptr)), name_fd_(std::move(other.name_fd_)) {}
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
    void keep_for_process() && {
        handle_ = nullptr;
        name_fd_.release();
    }

private:
    SharedLibrary(void* handle, Fd name_fd) : handle_(handle), name_fd_(std::move(name_fd)) {}
    void* handle_;
    // The descriptor whose /proc/self/fd name the loader knows the library by
    // (it adds the name to a library it had already from the same file): it
    // stays open while the library is loaded, so that the number names no
    // other file meanwhile (opening that name would answer this library).
    Fd name_fd_;
};

}  // namespace kestrova::platform
