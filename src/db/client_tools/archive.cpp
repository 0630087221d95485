/*
 * Unpacks a zip or gzipped tar archive, read from an open descriptor, into a folder. Each entry
 * name is first turned into a relative path by the rules of its archive kind, and entries whose
 * name gives no such path are skipped without an error. Folders and regular files are then created
 * in archive order, while other entry types are passed over. The first read or write error ends
 * the run, and what was written before it stays in the folder.
 */
#include "db/client_tools/archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/archive_reader.hpp"
#include "platform/fd.hpp"
#include "util/os_error.hpp"

namespace kestrova::db::client_tools {

namespace fs = std::filesystem;

namespace {

// Keeps empty parts, so a leading or doubled separator remains visible to the caller: "/a//b"
// gives "", "a", "", "b". The loop runs one step past the end to add the last part, so an empty
// name gives one empty part.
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

// Matches a lone drive such as "C:"; the cast is needed because isalpha is undefined for negative
// char values.
bool is_drive(std::string_view part) {
    return part.size() == 2 && part[1] == ':' && std::isalpha(static_cast<unsigned char>(part[0]));
}

// Resolves the name as it goes: "C:\a\..\b" gives "b" and "/etc/x" gives "etc/x". A ".." with
// nothing left to remove refuses the name, as does a name that resolves to nothing, such as
// "a/..".
std::optional<fs::path> safe_zip_path(std::string_view name) {
    bool verbatim = name.starts_with("\\\\?\\");
    // After the verbatim prefix has been cut off, only "/" separates parts and a backslash stays
    // part of the name.
    auto parts = split_components(verbatim ? name.substr(4) : name, !verbatim);
    std::vector<std::string_view> kept;
    bool at_start = true;
    for (auto part : parts) {
        // Empty parts come from a root or a doubled separator; a drive, UNC or
        // device prefix only ever stands first.
        bool prefix = at_start && (part.empty() || is_drive(part) || part == "?" || part == ".");
        at_start = false;
        if (part.empty() || part == ".") continue;
        // A drive is dropped only as the very first part; further on, "C:" is kept as an ordinary
        // name.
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

// Stricter than the zip rule: any ".." refuses the name, even "a/../b". A leading "/" is dropped
// through its empty part, and backslashes are ordinary characters.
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

// A zero byte is refused first, since the system calls would end the path there and act on a
// shorter name than the one checked.
std::optional<fs::path> safe_entry_path(std::string_view name, ArchiveKind kind) {
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    return kind == ArchiveKind::zip ? safe_zip_path(name) : safe_tar_path(name);
}

std::expected<void, DbError> extract_archive(int archive_fd, const fs::path& folder, ArchiveKind kind) {
    const bool zip = kind == ArchiveKind::zip;
    // Zip errors carry the step that failed, while tar errors have one common prefix and ignore
    // `step`.
    auto fail = [zip](std::string_view step, std::string text) {
        return std::unexpected(DbError::driver(zip ? std::string(step) + text : "untar: " + text));
    };
    auto io_fail = [zip](std::error_code error) -> std::unexpected<DbError> {
        if (zip) return std::unexpected(DbError::io(error));
        return std::unexpected(DbError::driver("untar: " + util::os_error_text(error.value())));
    };
    // The descriptor may have been read before, so reading starts again from the beginning.
    if (::lseek(archive_fd, 0, SEEK_SET) != 0) return io_fail(last_error());
    auto reader = platform::open_archive(archive_fd,
                                         zip ? platform::ArchiveFormat::zip : platform::ArchiveFormat::tar_gz);
    if (!reader) return fail("open zip: ", reader.error().message());

    std::vector<char> buffer(64 * 1024);
    for (;;) {
        auto entry = (*reader)->next();
        if (!entry) return fail("zip entry: ", entry.error().message());
        if (!*entry) break;
        const std::string_view name = (*entry)->name;
        auto relative = safe_entry_path(name, kind);
        if (!relative) continue;
        const auto type = (*entry)->type;
        // A zip folder can also be marked just by a trailing separator in its name, so that is
        // checked besides the type.
        if (type == platform::ArchiveEntryType::folder || (zip && (name.ends_with('/') || name.ends_with('\\')))) {
            if (auto made = make_folders(folder, *relative); !made) return io_fail(made.error());
            continue;
        }
        // Links, devices and the like are never created.
        if (type != platform::ArchiveEntryType::file) continue;
        // An archive may list a file before its folder, or not list the folder at all.
        if (auto made = make_folders(folder, relative->parent_path()); !made) return io_fail(made.error());
        const fs::path target = folder / *relative;
        ::unlink(target.c_str());
        const mode_t mode = ((*entry)->permissions & 0111) ? 0755 : 0644;
        // O_EXCL demands a new file, which is why an older one of that name is unlinked first; of
        // two entries with the same name, the later one remains. If the name is a folder, the
        // unlink has no effect and the open fails.
        platform::Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!out) return io_fail(last_error());
        for (;;) {
            auto n = (*reader)->read(buffer);
            if (!n) return fail("zip entry: ", n.error().message());
            if (*n == 0) break;
            // `out` closes itself when it leaves scope, so the early returns in this loop do not
            // leak the descriptor.
            if (!platform::write_all(out.get(), std::string_view(buffer.data(), *n))) return io_fail(last_error());
        }
        ::fchmod(out.get(), mode);
    }
    return {};
}

}  // namespace kestrova::db::client_tools
