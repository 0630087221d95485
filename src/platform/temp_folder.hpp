#pragma once

#include <filesystem>
#include <string_view>

namespace kestrova::platform {

// The system's temporary folder, the one rule for every part of the server:
// TMPDIR when it names an absolute folder, else /tmp. Never throws, whatever
// the environment holds.
std::filesystem::path temporary_folder();

// A private folder (mode 0700, made by mkdtemp) in temporary_folder() or in
// `parent`, removed with everything in it when the object goes.
class TempFolder {
public:
    // `prefix` starts the folder's name; empty path() when it could not be made.
    explicit TempFolder(std::string_view prefix);
    TempFolder(const std::filesystem::path& parent, std::string_view prefix);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    void make(const std::filesystem::path& parent, std::string_view prefix);

    std::filesystem::path path_;
};

}  // namespace kestrova::platform
