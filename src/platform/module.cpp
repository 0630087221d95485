/*
 * Finds, opens and remembers the server's modules. load_module looks the name up in a process-wide
 * table; on a miss, open_module opens the file, asks its entry for the interface and keeps the
 * library loaded. Only successes enter the table, so their pointers are answered again without
 * touching the file.
 */
#include "platform/module.hpp"

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "platform/shared_library.hpp"
#include "util/logger.hpp"

namespace kestrova::platform {

namespace fs = std::filesystem;

namespace {

// The file this code was loaded from: the executable (its link map has no
// name), or the shared library of the test programs.
fs::path own_image() {
    Dl_info info{};
    link_map* map = nullptr;
    // A relative name is made absolute; an empty one means the executable, which /proc/self/exe
    // names below.
    if (::dladdr1(reinterpret_cast<void*>(&own_image), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) && map &&
        map->l_name && *map->l_name)
        return fs::absolute(map->l_name);
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec);
}

// State shared by all loads, guarded by `mutex`: interfaces by module name, and the names whose
// failure was already logged.
struct Loaded {
    std::mutex mutex;
    std::map<std::string, const void*, std::less<>> interfaces;
    std::set<std::string, std::less<>> reported;
};

Loaded& loaded() {
    static Loaded state;
    return state;
}

std::expected<const void*, PlatformError> open_module(const ModuleSpec& spec, std::size_t interface_size) {
    const auto file = module_folder() / (std::string("kestrova-") + spec.name + ".so");
    auto library = SharedLibrary::open_file(file);
    if (!library) return std::unexpected(library.error());
    using Entry = const void* (*)(const char*, std::size_t);
    auto entry = library->function<Entry>("kestrova_module");
    if (!entry) return std::unexpected(entry.error());
    // The entry compares name and size. CurlLibrary's eight pointers take 64 bytes on a 64-bit
    // system; a module built with seven would hold 56 and answer null.
    const void* interface = (*entry)(spec.name, interface_size);
    if (!interface)
        return std::unexpected(PlatformError{PlatformError::Kind::library, file.string() + " is of another build"});
    // Objects the module made may outlive any owner of the handle.
    std::move(*library).keep_for_process();
    return interface;
}

}  // namespace

fs::path module_folder() {
    if (const char* folder = std::getenv("KESTROVA_MODULE_DIR"); folder && *folder) return folder;
    return own_image().parent_path() / "modules";
}

std::expected<const void*, PlatformError> load_module(const ModuleSpec& spec, std::size_t interface_size) {
    auto& state = loaded();
    // Held through the whole load, so two threads cannot open one module twice. The mutex is not
    // recursive: a module's entry must not call load_module.
    std::lock_guard lock(state.mutex);
    if (auto found = state.interfaces.find(spec.name); found != state.interfaces.end()) return found->second;
    auto opened = open_module(spec, interface_size);
    if (!opened) {
        PlatformError failure{PlatformError::Kind::module_unavailable,
                              std::string(spec.title) + " could not be loaded (" + opened.error().message() +
                                  "); install the Debian package " + spec.packages};
        // insert reports true only for a name not yet in the set, while the error is returned
        // every time.
        if (state.reported.insert(spec.name).second) logging::get("kestrova::platform")->error(failure.message());
        return std::unexpected(std::move(failure));
    }
    state.interfaces.emplace(spec.name, *opened);
    return *opened;
}

}  // namespace kestrova::platform
