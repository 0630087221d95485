#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace kestrova::platform {

// A library whose functions are bound on their first call (see
// platform/lazy_import.inc, which lays this record out).
struct LazyImport {
    const char* soname;
    const char* const* names;
    void** slots;
    std::uint64_t count;
    void* handle;  // set once the library is loaded and every slot filled
};

// Loads the library and binds its functions now. A first call that finds the
// library missing can only end the process; code that can answer an error
// instead loads it here first.
std::expected<void, std::string> load_lazy_import(LazyImport& import);

}  // namespace kestrova::platform

// The thunks' entry (assembly calls it): binds the library and answers the
// function at `index`; ends the process when the library cannot be loaded.
extern "C" void* kestrova_lazy_bind(kestrova::platform::LazyImport* import, std::uint64_t index);
