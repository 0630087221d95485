#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/fd.hpp"
#include "platform/temp_folder.hpp"

// Files that hold dumps, decrypted copies and passwords: readable by the
// user only (0600), removed by their owner on every failure path.
namespace kestrova::db::jobs {

// `path` with its extension (after the last dot of the name, a leading dot
// not counting) replaced by `extension`; a name without one gets it appended.
std::filesystem::path with_extension(const std::filesystem::path& path, std::string_view extension);

// Opens `path` for writing as a 0600 file, created when missing; `truncate`
// empties an existing one. `created` tells whether the call made the file.
std::expected<platform::Fd, std::error_code> open_private_file(const std::filesystem::path& path, bool truncate,
                                                               bool* created = nullptr);
// Writes `bytes` whole to a 0600 file, replacing what it held.
std::expected<void, std::error_code> write_private_file(const std::filesystem::path& path,
                                                        std::span<const std::uint8_t> bytes);
// Removes a file, ignoring every failure.
void remove_quietly(const std::filesystem::path& path);

// A secret handed to a client program through a file: written 0600 into a
// private folder of its own, removed with the folder when this goes.
class SecretFile {
public:
    static std::expected<SecretFile, std::error_code> write(std::string_view name, std::string_view content);
    const std::filesystem::path& path() const { return path_; }

private:
    SecretFile(std::unique_ptr<platform::TempFolder> folder, std::filesystem::path path)
        : folder_(std::move(folder)), path_(std::move(path)) {}
    std::unique_ptr<platform::TempFolder> folder_;
    std::filesystem::path path_;
};

}  // namespace kestrova::db::jobs
