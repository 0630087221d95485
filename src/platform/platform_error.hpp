#pragma once

#include <string>

namespace kestrova::platform {

// The error of the platform layer outside its child processes (ProcessError,
// which pseudo terminals share): a program missing from the path, a library or
// module that cannot be loaded, an archive that cannot be read, a move into
// the trash. Each kind gives its fixed text around `detail`.
struct PlatformError {
    enum class Kind {
        not_in_path,         // detail: the program's name
        library,             // detail: the loader's text, or why the library refused to start
        module_unavailable,  // detail: the whole sentence, naming the module, the reason and the package
        archive,             // detail: libarchive's text
        trash_examine,       // detail for the four steps: "<path>: <system's text>"
        trash_create,
        trash_write,
        trash_move,
        trash_unusable,  // detail: the folder
        trash_full,      // detail: the item
    };
    Kind kind = Kind::library;
    std::string detail;

    // "Could not find '<name>' in PATH", "Could not move <path>: ...", the
    // detail alone for library, module_unavailable and archive.
    std::string message() const;
};

}  // namespace kestrova::platform
