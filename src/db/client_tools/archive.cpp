#include "db/client_tools/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "platform/fd.hpp"
#include "platform/shared_library.hpp"
#include "util/os_error.hpp"

namespace kestrova::db::client_tools {

namespace fs = std::filesystem;

namespace {

// libarchive is loaded on first use, as the files area does.
struct LibArchive {
    decltype(&archive_entry_filetype) entry_filetype;
    decltype(&archive_entry_pathname) entry_pathname;
    decltype(&archive_entry_perm) entry_perm;
    decltype(&archive_error_string) error_string;
    decltype(&archive_read_data) read_data;
    decltype(&archive_read_free) read_free;
    decltype(&archive_read_new) read_new;
    decltype(&archive_read_next_header) read_next_header;
    decltype(&archive_read_open_fd) read_open_fd;
    decltype(&archive_read_support_filter_gzip) support_filter_gzip;
    decltype(&archive_read_support_format_tar) support_format_tar;
    decltype(&archive_read_support_format_zip) support_format_zip;
};

std::expected<LibArchive, std::string> load_libarchive() {
    auto lib = platform::SharedLibrary::open("libarchive.so.13");
    if (!lib) return std::unexpected(lib.error());
    LibArchive api{};
    std::string missing;
    auto bind = [&](auto& slot, const char* name) { lib->bind(slot, name, missing); };
    bind(api.entry_filetype, "archive_entry_filetype");
    bind(api.entry_pathname, "archive_entry_pathname");
    bind(api.entry_perm, "archive_entry_perm");
    bind(api.error_string, "archive_error_string");
    bind(api.read_data, "archive_read_data");
    bind(api.read_free, "archive_read_free");
    bind(api.read_new, "archive_read_new");
    bind(api.read_next_header, "archive_read_next_header");
    bind(api.read_open_fd, "archive_read_open_fd");
    bind(api.support_filter_gzip, "archive_read_support_filter_gzip");
    bind(api.support_format_tar, "archive_read_support_format_tar");
    bind(api.support_format_zip, "archive_read_support_format_zip");
    if (!missing.empty()) return std::unexpected(missing);
    std::move(*lib).keep_for_process();
    return api;
}

const std::expected<LibArchive, std::string>& libarchive() {
    static const std::expected<LibArchive, std::string> loaded = load_libarchive();
    return loaded;
}

std::vector<std::string_view> split_components(std::string_view name, bool backslash_too) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/' || (backslash_too && name[i] == '\\')) {
            parts.push_back(name.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

bool is_drive(std::string_view part) {
    return part.size() == 2 && part[1] == ':' && std::isalpha(static_cast<unsigned char>(part[0]));
}

std::optional<fs::path> safe_zip_path(std::string_view name) {
    bool verbatim = name.starts_with("\\\\?\\");
    auto parts = split_components(verbatim ? name.substr(4) : name, !verbatim);
    std::vector<std::string_view> kept;
    bool at_start = true;
    for (auto part : parts) {
        // Empty parts come from a root or a doubled separator; a drive, UNC or
        // device prefix only ever stands first.
        bool prefix = at_start && (part.empty() || is_drive(part) || part == "?" || part == ".");
        at_start = false;
        if (part.empty() || part == ".") continue;
        if (prefix && is_drive(part)) {
            if (!kept.empty()) return std::nullopt;
            continue;
        }
        if (part == "..") {
            if (kept.empty()) return std::nullopt;
            kept.pop_back();
            continue;
        }
        kept.push_back(part);
    }
    if (kept.empty()) return std::nullopt;
    fs::path out;
    for (auto part : kept) out /= std::string(part);
    return out;
}

std::optional<fs::path> safe_tar_path(std::string_view name) {
    fs::path out;
    for (auto part : split_components(name, false)) {
        if (part.empty() || part == ".") continue;
        if (part == "..") return std::nullopt;
        out /= std::string(part);
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// Creates every missing folder of `relative` below `folder` (which holds no links).
std::expected<void, std::error_code> make_folders(const fs::path& folder, const fs::path& relative) {
    std::error_code error;
    fs::create_directories(folder / relative, error);
    if (error) return std::unexpected(error);
    return {};
}

}  // namespace

std::optional<fs::path> safe_entry_path(std::string_view name, ArchiveKind kind) {
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    return kind == ArchiveKind::zip ? safe_zip_path(name) : safe_tar_path(name);
}

std::expected<void, DbError> extract_archive(int archive_fd, const fs::path& folder, ArchiveKind kind) {
    const bool zip = kind == ArchiveKind::zip;
    auto fail = [zip](std::string_view step, std::string text) {
        return std::unexpected(DbError::driver(zip ? std::string(step) + text : "untar: " + text));
    };
    auto io_fail = [zip](std::error_code error) -> std::unexpected<DbError> {
        if (zip) return std::unexpected(DbError::io(error));
        return std::unexpected(DbError::driver("untar: " + util::os_error_text(error.value())));
    };
    const auto& loaded = libarchive();
    if (!loaded) return fail("open zip: ", loaded.error());
    const LibArchive& la = *loaded;
    std::unique_ptr<archive, decltype(la.read_free)> reader(la.read_new(), la.read_free);
    if (!reader) return fail("open zip: ", "out of memory");
    auto text = [&] {
        const char* t = la.error_string(reader.get());
        return std::string(t ? t : "unknown error");
    };
    if (zip) {
        la.support_format_zip(reader.get());
    } else {
        la.support_filter_gzip(reader.get());
        la.support_format_tar(reader.get());
    }
    if (::lseek(archive_fd, 0, SEEK_SET) != 0) return io_fail(last_error());
    if (la.read_open_fd(reader.get(), archive_fd, 64 * 1024) != ARCHIVE_OK) return fail("open zip: ", text());

    std::vector<char> buffer(64 * 1024);
    for (;;) {
        archive_entry* entry = nullptr;
        int rc = la.read_next_header(reader.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return fail("zip entry: ", text());
        const char* raw_name = la.entry_pathname(entry);
        std::string_view name = raw_name ? raw_name : "";
        auto relative = safe_entry_path(name, kind);
        if (!relative) continue;
        auto type = la.entry_filetype(entry);
        if (type == AE_IFDIR || (zip && (name.ends_with('/') || name.ends_with('\\')))) {
            if (auto made = make_folders(folder, *relative); !made) return io_fail(made.error());
            continue;
        }
        // Links, devices and the like are never created.
        if (type != AE_IFREG) continue;
        if (auto made = make_folders(folder, relative->parent_path()); !made) return io_fail(made.error());
        const fs::path target = folder / *relative;
        ::unlink(target.c_str());
        const mode_t mode = (la.entry_perm(entry) & 0111) ? 0755 : 0644;
        platform::Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!out) return io_fail(last_error());
        for (;;) {
            auto n = la.read_data(reader.get(), buffer.data(), buffer.size());
            if (n == 0) break;
            if (n < 0) return fail("zip entry: ", text());
            if (!platform::write_all(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n))))
                return io_fail(last_error());
        }
        ::fchmod(out.get(), mode);
    }
    return {};
}

}  // namespace kestrova::db::client_tools
