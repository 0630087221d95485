#pragma once

#include <expected>
#include <string>
#include <utility>

namespace kestrova::platform {

// A shared library loaded at run time (dlopen). A library that only some
// requests need is loaded on their first use rather than at start-up, where
// it and its dependencies would cost every start its loading and relocation.
class SharedLibrary {
public:
    static std::expected<SharedLibrary, std::string> open(const char* soname);
    SharedLibrary(SharedLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    SharedLibrary& operator=(SharedLibrary&&) = delete;
    ~SharedLibrary();

    // The function named `name`, or the loader's reason it is missing.
    template <typename Function>
    std::expected<Function, std::string> function(const char* name) const {
        auto found = symbol(name);
        if (!found) return std::unexpected(std::move(found.error()));
        return reinterpret_cast<Function>(*found);
    }

    // Sets `slot` to the function `name`; a missing one leaves it null and
    // keeps the first such reason in `first_error`.
    template <typename Function>
    void bind(Function& slot, const char* name, std::string& first_error) const {
        auto found = function<Function>(name);
        if (found)
            slot = *found;
        else if (first_error.empty())
            first_error = std::move(found.error());
    }

    // Leaves the library loaded for the rest of the process, as a linked one
    // is: work still running in it while the process exits stays safe.
    void keep_for_process() && { handle_ = nullptr; }

private:
    explicit SharedLibrary(void* handle) : handle_(handle) {}
    std::expected<void*, std::string> symbol(const char* name) const;
    void* handle_;
};

}  // namespace kestrova::platform
