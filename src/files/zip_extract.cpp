#include "files/zip_extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "files/upload.hpp"
#include "files/zip_directory.hpp"
#include "platform/fd.hpp"
#include "platform/shared_library.hpp"
#include "util/os_error.hpp"

namespace kestrova::files::upload {

namespace fs = std::filesystem;

namespace {

// libarchive, loaded on the first extraction: linked, it and its
// dependencies cost every start of the server their loading time.
struct LibArchive {
    decltype(&archive_entry_filetype) entry_filetype;
    decltype(&archive_entry_is_encrypted) entry_is_encrypted;
    decltype(&archive_entry_pathname) entry_pathname;
    decltype(&archive_entry_pathname_utf8) entry_pathname_utf8;
    decltype(&archive_error_string) error_string;
    decltype(&archive_read_data) read_data;
    decltype(&archive_read_free) read_free;
    decltype(&archive_read_new) read_new;
    decltype(&archive_read_next_header) read_next_header;
    decltype(&archive_read_open_filename) read_open_filename;
    decltype(&archive_read_set_options) read_set_options;
    decltype(&archive_read_support_format_zip) read_support_format_zip;
};

std::expected<LibArchive, std::string> load_libarchive() {
    auto lib = platform::SharedLibrary::open("libarchive.so.13");
    if (!lib) return std::unexpected(lib.error());
    LibArchive api{};
    std::string missing;
    auto bind = [&](auto& slot, const char* name) { lib->bind(slot, name, missing); };
    bind(api.entry_filetype, "archive_entry_filetype");
    bind(api.entry_is_encrypted, "archive_entry_is_encrypted");
    bind(api.entry_pathname, "archive_entry_pathname");
    bind(api.entry_pathname_utf8, "archive_entry_pathname_utf8");
    bind(api.error_string, "archive_error_string");
    bind(api.read_data, "archive_read_data");
    bind(api.read_free, "archive_read_free");
    bind(api.read_new, "archive_read_new");
    bind(api.read_next_header, "archive_read_next_header");
    bind(api.read_open_filename, "archive_read_open_filename");
    bind(api.read_set_options, "archive_read_set_options");
    bind(api.read_support_format_zip, "archive_read_support_format_zip");
    if (!missing.empty()) return std::unexpected(missing);
    std::move(*lib).keep_for_process();
    return api;
}

// The loaded library, or why it could not be loaded (asked once).
const std::expected<LibArchive, std::string>& libarchive() {
    static const std::expected<LibArchive, std::string> loaded = load_libarchive();
    return loaded;
}

// Only once open_archive has succeeded.
const LibArchive& la() { return *libarchive(); }

struct ArchiveCloser {
    void operator()(archive* a) const { la().read_free(a); }
};
using ArchiveHandle = std::unique_ptr<archive, ArchiveCloser>;

std::string archive_text(archive* a) {
    const char* text = la().error_string(a);
    return text ? text : "unknown error";
}

std::expected<ArchiveHandle, std::string> open_archive(const fs::path& file) {
    if (!libarchive()) return std::unexpected(libarchive().error());
    ArchiveHandle a(la().read_new());
    la().read_support_format_zip(a.get());
    // Names without the UTF-8 flag are in code page 437, as the format says.
    la().read_set_options(a.get(), "zip:hdrcharset=CP437");
    if (la().read_open_filename(a.get(), file.c_str(), 1 << 16) != ARCHIVE_OK)
        return std::unexpected(archive_text(a.get()));
    return a;
}

struct Entry {
    std::string name;
    bool folder = false;
    bool link = false;
};

std::string entry_name(archive_entry* e) {
    if (const char* utf8 = la().entry_pathname_utf8(e)) return utf8;
    if (const char* raw = la().entry_pathname(e)) return raw;
    return {};
}

// The entries of one pass over the archive, named as the archive stores them.
class EntryReader {
public:
    EntryReader(ArchiveHandle archive, const std::vector<std::string>& stored)
        : archive_(std::move(archive)), stored_(stored) {}

    archive* get() const { return archive_.get(); }

    // The next entry, nullopt at the end, or the reader's text.
    std::expected<std::optional<Entry>, std::string> next() {
        archive_entry* e = nullptr;
        int r = la().read_next_header(archive_.get(), &e);
        if (r == ARCHIVE_EOF) return std::optional<Entry>{};
        if (r < ARCHIVE_WARN) return std::unexpected(archive_text(archive_.get()));
        if (la().entry_is_encrypted(e)) return std::unexpected("encrypted entries are not supported");
        Entry entry;
        entry.name = entry_name(e);
        if (index_ < stored_.size()) entry.name = with_stored_separators(std::move(entry.name), stored_[index_]);
        ++index_;
        entry.folder = entry.name.ends_with('/') || entry.name.ends_with('\\') || la().entry_filetype(e) == AE_IFDIR;
        entry.link = la().entry_filetype(e) == AE_IFLNK;
        return std::optional<Entry>{std::move(entry)};
    }

private:
    ArchiveHandle archive_;
    const std::vector<std::string>& stored_;
    std::size_t index_ = 0;
};

std::expected<EntryReader, std::string> open_entries(const fs::path& file, const std::vector<std::string>& stored) {
    auto a = open_archive(file);
    if (!a) return std::unexpected(std::move(a.error()));
    return EntryReader(std::move(*a), stored);
}

// Length of the top folder ("name/") that every name starts with, 0 when none.
std::size_t common_top_folder(const std::vector<std::string>& names) {
    auto slash = names.front().find('/');
    if (slash == std::string::npos) return 0;
    auto prefix = std::string_view(names.front()).substr(0, slash + 1);
    for (const auto& name : names)
        if (!name.starts_with(prefix)) return 0;
    return prefix.size();
}

enum class Staged { ok, too_large, total_reached, unsupported, unreadable };

struct StageResult {
    Staged outcome = Staged::ok;
    std::string text;
};

// Unpacks the current entry into `file`, stopping at the caps.
StageResult stage_entry(archive* a, const fs::path& file, std::uint64_t entry_cap, std::uint64_t& total,
                        std::uint64_t total_cap) {
    platform::Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) return {Staged::unreadable, util::os_error_text(errno)};
    std::uint64_t written = 0;
    char buffer[1 << 16];
    for (;;) {
        la_ssize_t n = la().read_data(a, buffer, sizeof buffer);
        if (n == 0) return {};
        if (n < 0) {
            auto text = archive_text(a);
            if (text.starts_with("Unsupported ZIP compression method")) return {Staged::unsupported, text};
            return {Staged::unreadable, text};
        }
        written += static_cast<std::uint64_t>(n);
        total += static_cast<std::uint64_t>(n);
        if (written > entry_cap) return {Staged::too_large, {}};
        if (total > total_cap) return {Staged::total_reached, {}};
        for (std::size_t off = 0; off < static_cast<std::size_t>(n);) {
            ssize_t w = ::write(fd.get(), buffer + off, static_cast<std::size_t>(n) - off);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return {Staged::unreadable, util::os_error_text(errno)};
            off += static_cast<std::size_t>(w);
        }
    }
}

// The names of the file entries, in archive order (the first pass).
std::expected<std::vector<std::string>, FileError> file_entry_names(const fs::path& archive_file,
                                                                    const std::vector<std::string>& stored) {
    auto entries = open_entries(archive_file, stored);
    if (!entries) return std::unexpected(FileError{400, "invalid ZIP: " + entries.error()});
    std::vector<std::string> names;
    for (;;) {
        auto entry = entries->next();
        if (!entry) return std::unexpected(FileError{400, "ZIP read error: " + entry.error()});
        if (!*entry) return names;
        if (!(*entry)->folder) names.push_back(std::move((*entry)->name));
    }
}

}  // namespace

std::expected<ExtractSummary, FileError> extract_zip(std::string_view project, std::string_view target,
                                                     const fs::path& archive_file, bool overwrite,
                                                     const fs::path& scratch, ExtractLimits limits) {
    const auto stored = stored_entry_names(archive_file);
    auto names = file_entry_names(archive_file, stored);
    if (!names) return std::unexpected(names.error());
    if (names->empty()) return std::unexpected(FileError{400, "ZIP is empty"});
    auto drop = common_top_folder(*names);

    auto second = open_entries(archive_file, stored);
    if (!second) return std::unexpected(FileError{400, "invalid ZIP: " + second.error()});
    ExtractSummary summary;
    auto fail = [&](const std::string& name, std::string_view reason) {
        ++summary.failed;
        summary.errors.push_back(name + ": " + std::string(reason));
    };
    auto staged_file = scratch / "entry";
    std::uint64_t total = 0;
    for (;;) {
        auto entry = second->next();
        if (!entry) return std::unexpected(FileError{400, "ZIP read error: " + entry.error()});
        if (!*entry) break;
        if ((*entry)->folder) continue;
        auto name = (*entry)->name.substr(std::min(drop, (*entry)->name.size()));
        if (name.empty()) continue;
        std::string upload_path = target.empty() ? name : std::string(target) + "/" + name;
        if (auto refused = check_file_name(upload_path)) {
            fail(name, *refused);
            continue;
        }
        if ((*entry)->link) {
            fail(name, "links are not extracted");
            continue;
        }
        if (total >= limits.total_bytes) {
            fail(name, "the archive expands past the size limit");
            continue;
        }
        auto staged = stage_entry(second->get(), staged_file, limits.entry_bytes, total, limits.total_bytes);
        switch (staged.outcome) {
        case Staged::ok: break;
        case Staged::too_large: fail(name, "file expands past the size limit"); continue;
        case Staged::total_reached: fail(name, "the archive expands past the size limit"); continue;
        case Staged::unsupported: fail(name, "unsupported compression method"); continue;
        case Staged::unreadable: return std::unexpected(FileError{500, "failed to read " + name + ": " + staged.text});
        }
        auto written = resolve_upload_target(project, upload_path, file_content(staged_file),
                                             TargetOptions{overwrite, true});
        if (written)
            ++summary.uploaded;
        else if (written.error().status == 409)
            ++summary.skipped;
        else
            fail(name, written.error().error.empty() ? "unknown error" : written.error().error);
    }
    std::error_code ec;
    fs::remove(staged_file, ec);
    return summary;
}

}  // namespace kestrova::files::upload
