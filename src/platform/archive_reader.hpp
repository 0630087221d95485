#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/module.hpp"
#include "platform/platform_error.hpp"

// Reading ZIP and tar.gz archives entry by entry, through libarchive in the
// archive module (platform/libarchive_reader.cpp) loaded on first use. ZIP
// names without the UTF-8 flag are read as code page 437, as the format says.
namespace kestrova::platform {

enum class ArchiveFormat { zip, tar_gz };

enum class ArchiveEntryType { file, folder, link, other };

struct ArchiveEntry {
    std::string name;  // as stored, UTF-8 where the archive says so
    ArchiveEntryType type = ArchiveEntryType::other;
    unsigned permissions = 0;
    bool encrypted = false;
};

// One pass over an archive. Failures are archive errors carrying libarchive's text.
class ArchiveReader {
public:
    virtual ~ArchiveReader() = default;
    // The next entry; nothing at the end of the archive.
    virtual std::expected<std::optional<ArchiveEntry>, PlatformError> next() = 0;
    // The current entry's next bytes into `buffer`; 0 at its end.
    virtual std::expected<std::size_t, PlatformError> read(std::span<char> buffer) = 0;
};

struct ArchiveModule {
    static constexpr ModuleSpec module{"archive", "the archive reader (libarchive)", "libarchive13"};

    std::expected<std::unique_ptr<ArchiveReader>, PlatformError> (*open_file)(const std::filesystem::path& file,
                                                                              ArchiveFormat format);
    // Reads `fd` from where it stands; the caller keeps it open while the reader lives.
    std::expected<std::unique_ptr<ArchiveReader>, PlatformError> (*open_descriptor)(int fd, ArchiveFormat format);
};

// The archive in `file`, or why it cannot be read (the module's failure included).
std::expected<std::unique_ptr<ArchiveReader>, PlatformError> open_archive(const std::filesystem::path& file,
                                                                          ArchiveFormat format);
// The archive open as `fd`, read from where it stands; `fd` must outlive the reader.
std::expected<std::unique_ptr<ArchiveReader>, PlatformError> open_archive(int fd, ArchiveFormat format);

}  // namespace kestrova::platform
