#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kestrova::test {

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes away.
class TempDir {
public:
    explicit TempDir(std::string_view label = "test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

    // Writes a file (creating its folders) and answers its full path.
    std::filesystem::path write(const std::filesystem::path& rel, std::string_view content) const;

private:
    std::filesystem::path path_;
};

}  // namespace kestrova::test
