/*
 * Wraps a libzip archive opened read-only over the caller's bytes. open builds a libzip source on
 * the buffer and hands the resulting archive to a Handle, which closes it when the ZipArchive goes
 * away. read looks an entry up by name, checks its declared size against the cap, then inflates it
 * chunk by chunk under a limit. libzip's error text is copied into the returned errors before the
 * object that holds it is released.
 */
#include "documents/zip_archive.hpp"

#include <zip.h>

namespace kestrova::documents {

struct ZipArchive::Handle {
    zip_t* archive = nullptr;
    ~Handle() {
        // Discarding closes the archive without writing anything back.
        if (archive) zip_discard(archive);
    }
};

ZipArchive::ZipArchive(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
// The moves and the destructor are defaulted here because Handle is complete only in this file. A
// moved-from archive has no handle and may only be assigned to or destroyed.
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

std::expected<ZipArchive, DocxError> ZipArchive::open(std::string_view bytes) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer, which stays the caller's.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) {
        std::string message = zip_error_strerror(&error);
        zip_error_fini(&error);
        return std::unexpected(DocxError{DocxError::Kind::zip, std::move(message)});
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
        // libzip takes over the source only when the open succeeds; after a failure it must be
        // freed here.
        zip_source_free(source);
        std::string message = zip_error_strerror(&error);
        zip_error_fini(&error);
        return std::unexpected(DocxError{DocxError::Kind::zip, std::move(message)});
    }
    zip_error_fini(&error);
    auto handle = std::make_unique<Handle>();
    handle->archive = archive;
    return ZipArchive(std::move(handle));
}

bool ZipArchive::contains(std::string_view name) const {
    // The copy into a std::string supplies the terminating null that a string_view need not have.
    return zip_name_locate(handle_->archive, std::string(name).c_str(), 0) >= 0;
}

std::expected<std::string, ZipReadError> ZipArchive::read(std::string_view name, std::uint64_t cap) const {
    const zip_int64_t index = zip_name_locate(handle_->archive, std::string(name).c_str(), 0);
    if (index < 0)
        return std::unexpected(ZipReadError{ZipReadError::Kind::not_found, "specified file not found in archive"});
    auto too_large = [&] {
        return std::unexpected(
            ZipReadError{ZipReadError::Kind::too_large,
                         "entry " + std::string(name) + " expands past " + std::to_string(cap) + " bytes"});
    };
    // The size the archive declares bounds the read: an entry declared larger
    // than the cap is refused before anything is inflated, and one that
    // inflates past its declaration is damaged, whatever it would become.
    zip_stat_t stat;
    if (zip_stat_index(handle_->archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0)
        return std::unexpected(ZipReadError{ZipReadError::Kind::damaged, zip_strerror(handle_->archive)});
    const bool declared = (stat.valid & ZIP_STAT_SIZE) != 0;
    if (declared && stat.size > cap) return too_large();
    // With a cap of 100 and a declared size of 40, the 41st byte means damage; with no declared
    // size, the 101st byte means too large.
    const std::uint64_t limit = declared ? stat.size : cap;
    zip_file_t* file = zip_fopen_index(handle_->archive, static_cast<zip_uint64_t>(index), 0);
    if (!file) {
        return std::unexpected(ZipReadError{ZipReadError::Kind::damaged, zip_strerror(handle_->archive)});
    }
    // Closes the entry on each return below, after the error text has been taken from it.
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> closer(file, &zip_fclose);
    std::string content;
    if (declared) content.reserve(static_cast<std::size_t>(stat.size));
    char chunk[64 * 1024];
    for (;;) {
        const zip_int64_t n = zip_fread(file, chunk, sizeof chunk);
        if (n < 0) return std::unexpected(ZipReadError{ZipReadError::Kind::damaged, zip_file_strerror(file)});
        if (n == 0) break;
        // Checked before appending, so `content` never grows past the limit.
        if (content.size() + static_cast<std::uint64_t>(n) > limit) {
            if (!declared) return too_large();
            return std::unexpected(ZipReadError{ZipReadError::Kind::damaged,
                                                "entry " + std::string(name) + " inflates past its declared size"});
        }
        content.append(chunk, static_cast<std::size_t>(n));
    }
    return content;
}

}  // namespace kestrova::documents
