/*
 * Creates files with mode 0600, fills them and removes them, passing open and write failures back
 * as error codes. open_private_file is the base: write_private_file adds the writing, and
 * SecretFile::write puts such a file into a temporary folder whose lifetime it shares.
 */
#include "db/jobs/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace kestrova::db::jobs {

namespace fs = std::filesystem;

fs::path with_extension(const fs::path& path, std::string_view extension) {
    std::string name = path.filename().string();
    auto dot = name.rfind('.');
    // "dump.tar.gz" with "enc" gives "dump.tar.enc"; ".env" has its dot at 0, keeps its whole name
    // and gives ".env.enc".
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    name += '.';
    name += extension;
    return path.parent_path() / name;
}

std::expected<platform::Fd, std::error_code> open_private_file(const fs::path& path, bool truncate, bool* created) {
    if (created) *created = false;
    // O_EXCL lets the kernel decide whether this call created the file, with no gap between a
    // check and the open. Only EEXIST leads on to the second open, which lacks O_CREAT and so
    // fails if the file has vanished meanwhile.
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
        if (created) *created = true;
        return platform::Fd(fd);
    }
    if (errno != EEXIST) return std::unexpected(std::error_code(errno, std::generic_category()));
    fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | (truncate ? O_TRUNC : 0));
    if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    platform::Fd owned(fd);
    // A dump replaces whatever the file held, so it takes the private mode too.
    if (truncate) ::fchmod(fd, 0600);
    return owned;
}

std::expected<void, std::error_code> write_private_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    auto fd = open_private_file(path, true);
    if (!fd) return std::unexpected(fd.error());
    std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!platform::write_all(fd->get(), view)) return std::unexpected(std::error_code(errno, std::generic_category()));
    return {};
}

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

std::expected<SecretFile, std::error_code> SecretFile::write(std::string_view name, std::string_view content) {
    auto folder = std::make_unique<platform::TempFolder>("kestrova-secret-");
    // A zero errno would make an error code that reads as success, so EIO stands in.
    if (folder->path().empty()) return std::unexpected(std::error_code(errno ? errno : EIO, std::generic_category()));
    auto path = folder->path() / std::string(name);
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    if (auto written = write_private_file(path, bytes); !written) return std::unexpected(written.error());
    return SecretFile(std::move(folder), std::move(path));
}

}  // namespace kestrova::db::jobs
