// The archive module: archives read through libarchive.
#include <archive.h>
#include <archive_entry.h>

#include "platform/archive_reader.hpp"

namespace kestrova::platform {

namespace {

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchiveHandle = std::unique_ptr<archive, ArchiveFree>;

PlatformError archive_error(std::string text) { return {PlatformError::Kind::archive, std::move(text)}; }

// The text belongs to the archive, so it is copied here while `a` is still alive; it is null when
// libarchive recorded no message.
PlatformError error_of(archive* a) {
    const char* text = archive_error_string(a);
    return archive_error(text ? text : "unknown error");
}

ArchiveEntryType type_of(archive_entry* e) {
    switch (archive_entry_filetype(e)) {
    case AE_IFREG: return ArchiveEntryType::file;
    case AE_IFDIR: return ArchiveEntryType::folder;
    case AE_IFLNK: return ArchiveEntryType::link;
    default: return ArchiveEntryType::other;
    }
}

// Walks an archive forward only: next() moves to an entry, then read() is called repeatedly for
// that entry's data. Data left unread is skipped by the following next().
class LibarchiveReader final : public ArchiveReader {
public:
    explicit LibarchiveReader(ArchiveHandle handle) : handle_(std::move(handle)) {}

    std::expected<std::optional<ArchiveEntry>, PlatformError> next() override {
        archive_entry* e = nullptr;
        const int r = archive_read_next_header(handle_.get(), &e);
        // The end is a success holding an empty optional, which keeps it apart from a failure.
        if (r == ARCHIVE_EOF) return std::optional<ArchiveEntry>{};
        // After ARCHIVE_WARN the header is still usable, so the entry is answered.
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return std::unexpected(error_of(handle_.get()));
        ArchiveEntry entry;
        // The UTF-8 form is null when the stored name cannot be converted; the raw bytes are taken
        // then.
        if (const char* utf8 = archive_entry_pathname_utf8(e))
            entry.name = utf8;
        else if (const char* raw = archive_entry_pathname(e))
            entry.name = raw;
        entry.type = type_of(e);
        entry.permissions = static_cast<unsigned>(archive_entry_perm(e));
        entry.encrypted = archive_entry_is_encrypted(e);
        return entry;
    }

    // Answers 0 at the end of the entry's data. Every negative result is an error, including
    // ARCHIVE_WARN, which next() lets pass.
    std::expected<std::size_t, PlatformError> read(std::span<char> buffer) override {
        const la_ssize_t n = archive_read_data(handle_.get(), buffer.data(), buffer.size());
        if (n < 0) return std::unexpected(error_of(handle_.get()));
        return static_cast<std::size_t>(n);
    }

private:
    ArchiveHandle handle_;
};

// Only the requested format is enabled, so other kinds of archive are not recognised. The tar
// branch takes gzip-compressed and plain tar alike.
std::expected<ArchiveHandle, PlatformError> new_reader(ArchiveFormat format) {
    ArchiveHandle a(archive_read_new());
    if (!a) return std::unexpected(archive_error("out of memory"));
    if (format == ArchiveFormat::zip) {
        archive_read_support_format_zip(a.get());
        // Names that the zip does not mark as UTF-8 are read as CP437.
        archive_read_set_options(a.get(), "zip:hdrcharset=CP437");
    } else {
        archive_read_support_filter_gzip(a.get());
        archive_read_support_format_tar(a.get());
    }
    return a;
}

// Takes the handle by value: on failure the message is copied out first, then the archive is freed
// on return.
std::expected<std::unique_ptr<ArchiveReader>, PlatformError> opened(ArchiveHandle a, int status) {
    if (status != ARCHIVE_OK) return std::unexpected(error_of(a.get()));
    return std::make_unique<LibarchiveReader>(std::move(a));
}

std::expected<std::unique_ptr<ArchiveReader>, PlatformError> open_file(const std::filesystem::path& file,
                                                                       ArchiveFormat format) {
    auto a = new_reader(format);
    if (!a) return std::unexpected(std::move(a.error()));
    // The open has a statement of its own because argument order is unspecified: within the call
    // below, `*a` could already be moved from.
    const int status = archive_read_open_filename(a->get(), file.c_str(), 1 << 16);
    return opened(std::move(*a), status);
}

std::expected<std::unique_ptr<ArchiveReader>, PlatformError> open_descriptor(int fd, ArchiveFormat format) {
    auto a = new_reader(format);
    if (!a) return std::unexpected(std::move(a.error()));
    // libarchive does not close `fd`; it stays the caller's and must remain open while the reader
    // is used.
    const int status = archive_read_open_fd(a->get(), fd, 1 << 16);
    return opened(std::move(*a), status);
}

const ArchiveModule* archive_functions() {
    static const ArchiveModule functions{.open_file = open_file, .open_descriptor = open_descriptor};
    return &functions;
}

}  // namespace

}  // namespace kestrova::platform

KESTROVA_MODULE_ENTRY(kestrova::platform::ArchiveModule, kestrova::platform::archive_functions)
