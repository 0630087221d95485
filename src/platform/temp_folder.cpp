/*
 * Makes a uniquely named folder that goes with its object. Both constructors work through make(),
 * and a path_ left empty marks a failure, which the destructor then skips.
 */
#include "platform/temp_folder.hpp"

#include <cstdlib>
#include <string>

namespace kestrova::platform {

namespace fs = std::filesystem;

fs::path temporary_folder() {
    const char* named = std::getenv("TMPDIR");
    if (named == nullptr) return "/tmp";
    const fs::path folder(named);
    std::error_code ec;
    if (folder.is_absolute() && fs::is_directory(folder, ec)) return folder;
    return "/tmp";
}

TempFolder::TempFolder(std::string_view prefix) { make(temporary_folder(), prefix); }

TempFolder::TempFolder(const fs::path& parent, std::string_view prefix) { make(parent, prefix); }

void TempFolder::make(const fs::path& parent, std::string_view prefix) {
    // mkdtemp overwrites the six X's in place, so it needs a writable string ending in them.
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
}

}  // namespace kestrova::platform
