#include "platform/temp_folder.hpp"

#include <cstdlib>
#include <string>

namespace kestrova::platform {

namespace fs = std::filesystem;

TempFolder::TempFolder(std::string_view prefix) {
    std::error_code ec;
    const fs::path parent = fs::temp_directory_path(ec);
    if (!ec) make(parent, prefix);
}

TempFolder::TempFolder(const fs::path& parent, std::string_view prefix) { make(parent, prefix); }

void TempFolder::make(const fs::path& parent, std::string_view prefix) {
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
}

}  // namespace kestrova::platform
