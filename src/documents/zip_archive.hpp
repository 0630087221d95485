#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "documents/docx_error.hpp"

// Reading entries of a ZIP archive held in memory (office packages). Every
// entry is read under a cap on its decompressed size: an entry that declares
// more is refused before it is inflated, and the bytes actually inflated may
// exceed neither the cap nor the declared size, so a small archive cannot
// expand without bound and a refusal costs next to no memory.
namespace kestrova::documents {

struct ZipReadError {
    enum class Kind { not_found, too_large, damaged };
    Kind kind = Kind::damaged;
    std::string message;
};

class ZipArchive {
public:
    // `bytes` must outlive the archive: entries are inflated from it in place.
    // A refusal is a zip error with libzip's text.
    static std::expected<ZipArchive, DocxError> open(std::string_view bytes);

    ZipArchive(ZipArchive&&) noexcept;
    ZipArchive& operator=(ZipArchive&&) noexcept;
    ~ZipArchive();

    bool contains(std::string_view name) const;
    // The whole entry named exactly `name`, when it inflates to at most `cap`
    // bytes (and to no more than it declares).
    std::expected<std::string, ZipReadError> read(std::string_view name, std::uint64_t cap) const;

private:
    struct Handle;
    explicit ZipArchive(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
};

}  // namespace kestrova::documents
