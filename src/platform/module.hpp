#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/platform_error.hpp"

// The parts of the server that need a heavy library (a database client, SSH,
// HTTP, git, archives, the secret service) are modules of our own: shared
// objects kestrova-<name>.so in a folder "modules" beside the server, loaded
// on their first use, so that a start loads none of those libraries. A module
// links its library but nothing of ours: its calls into the server resolve
// against the process that loads it. Its one entry, kestrova_module, answers
// a struct of typed functions declared in a header of the subsystem.
namespace kestrova::platform {

// `name` gives the file (kestrova-<name>.so), `title` says in an error what
// failed to load, `packages` names the Debian packages of its libraries.
struct ModuleSpec {
    const char* name;
    const char* title;
    const char* packages;
};

// KESTROVA_MODULE_DIR when set, else "modules" beside the file that holds the
// server's code (the executable, or the library the test programs share).
std::filesystem::path module_folder();

// Loads the module once for the process and answers its interface. When it
// cannot be loaded: "<title> could not be loaded (<reason>); install the
// Debian package <packages>", logged the first time only; a later call tries
// again. Never ends the process.
std::expected<const void*, PlatformError> load_module(const ModuleSpec& spec, std::size_t interface_size);

template <class Interface>
std::expected<const Interface*, PlatformError> load_module() {
    auto loaded = load_module(Interface::module, sizeof(Interface));
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    return static_cast<const Interface*>(*loaded);
}

// For the entry: whether the server asks for this interface as the module
// was built with it (a module file of another build answers nothing).
template <class Interface>
bool module_matches(const char* name, std::size_t size) {
    return std::string_view(name) == Interface::module.name && size == sizeof(Interface);
}

}  // namespace kestrova::platform

// Defines the entry of a module whose interface is `Interface`, answered by
// `interface_of()` (called once, when the server loads the module).
#define KESTROVA_MODULE_ENTRY(Interface, interface_of)                                                \
    extern "C" __attribute__((visibility("default"))) const void* kestrova_module(const char* name,   \
                                                                                  std::size_t size) { \
        if (!::kestrova::platform::module_matches<Interface>(name, size)) return nullptr;             \
        return static_cast<const void*>(interface_of());                                              \
    }
