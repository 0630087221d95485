/*
 * Unpacks an archive in two passes over the same file. The first collects the names of the file
 * entries, which settles the shared top folder and turns away an archive whose entry list cannot
 * be read before anything is placed in the project. The second unpacks one entry at a time into a
 * staging file and passes that to resolve_upload_target. Trouble with a single entry is noted in
 * the summary and the pass goes on, while a reader or staging error ends the extraction and leaves
 * files already placed where they are.
 */
#include "files/zip_extract.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "files/upload.hpp"
#include "files/zip_directory.hpp"
#include "platform/archive_reader.hpp"
#include "platform/fd.hpp"
#include "util/os_error.hpp"

namespace kestrova::files::upload {

namespace fs = std::filesystem;

namespace {

struct Entry {
    std::string name;
    bool folder = false;
    bool link = false;
};

// The entries of one pass over the archive, named as the archive stores them.
class EntryReader {
public:
    // The stored names are held by reference and must outlive the reader.
    EntryReader(std::unique_ptr<platform::ArchiveReader> archive, const std::vector<std::string>& stored)
        : archive_(std::move(archive)), stored_(stored) {}

    platform::ArchiveReader& archive() const { return *archive_; }

    // The next entry, nullopt at the end, or the reader's text.
    std::expected<std::optional<Entry>, std::string> next() {
        auto read = archive_->next();
        if (!read) return std::unexpected(read.error().message());
        if (!*read) return std::optional<Entry>{};
        // An encrypted entry ends the pass, not just the entry. Because the first pass meets it
        // already, nothing has been written by then.
        if ((*read)->encrypted) return std::unexpected("encrypted entries are not supported");
        Entry entry;
        entry.name = std::move((*read)->name);
        // Names are matched by position, so index_ must advance for folders and links too. Beyond
        // the end of the list, or when it is empty, the reader's name stays.
        if (index_ < stored_.size()) entry.name = with_stored_separators(std::move(entry.name), stored_[index_]);
        ++index_;
        // Tested on the restored name, so that a stored "top\" counts as a folder whatever type
        // the reader reports.
        entry.folder = entry.name.ends_with('/') || entry.name.ends_with('\\') ||
                       (*read)->type == platform::ArchiveEntryType::folder;
        entry.link = (*read)->type == platform::ArchiveEntryType::link;
        return std::optional<Entry>{std::move(entry)};
    }

private:
    std::unique_ptr<platform::ArchiveReader> archive_;
    const std::vector<std::string>& stored_;
    std::size_t index_ = 0;
};

std::expected<EntryReader, std::string> open_entries(const fs::path& file, const std::vector<std::string>& stored) {
    auto a = platform::open_archive(file, platform::ArchiveFormat::zip);
    if (!a) return std::unexpected(a.error().message());
    return EntryReader(std::move(*a), stored);
}

// Length of the top folder ("name/") that every name starts with, 0 when none.
std::size_t common_top_folder(const std::vector<std::string>& names) {
    // Needs at least one name. "top/a" and "top/b/c" give 4; adding "x" gives 0. Only "/" counts,
    // so "top\a.txt" has no top folder.
    auto slash = names.front().find('/');
    if (slash == std::string::npos) return 0;
    auto prefix = std::string_view(names.front()).substr(0, slash + 1);
    for (const auto& name : names)
        if (!name.starts_with(prefix)) return 0;
    return prefix.size();
}

// The middle three fail one entry; unreadable ends the whole extraction.
enum class Staged { ok, too_large, total_reached, unsupported, unreadable };

struct StageResult {
    Staged outcome = Staged::ok;
    std::string text;
};

// Unpacks the current entry into `file`, stopping at the caps.
StageResult stage_entry(platform::ArchiveReader& archive, const fs::path& file, std::uint64_t entry_cap,
                        std::uint64_t& total, std::uint64_t total_cap) {
    // The same file serves each entry in turn, so O_TRUNC must clear what the entry before left.
    // The descriptor is closed on return, before the content is copied to its place.
    platform::Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) return {Staged::unreadable, util::os_error_text(errno)};
    std::uint64_t written = 0;
    char buffer[1 << 16];
    for (;;) {
        auto read = archive.read(buffer);
        if (!read) {
            auto text = read.error().message();
            // The start of the message is what separates an entry that can be passed over from a
            // read error that stops everything, so this depends on the reader's wording.
            if (text.starts_with("Unsupported ZIP compression method")) return {Staged::unsupported, std::move(text)};
            return {Staged::unreadable, std::move(text)};
        }
        const std::size_t n = *read;
        if (n == 0) return {};
        written += static_cast<std::uint64_t>(n);
        // total belongs to the caller and runs across entries; bytes of an entry that fails later
        // still count.
        total += static_cast<std::uint64_t>(n);
        // The caps are tested before the write, so the chunk that crosses one never reaches the
        // disk. With a cap of 100000 and full chunks of 65536, the second chunk makes 131072 and
        // the file stays at 65536 bytes.
        if (written > entry_cap) return {Staged::too_large, {}};
        if (total > total_cap) return {Staged::total_reached, {}};
        for (std::size_t off = 0; off < n;) {
            ssize_t w = ::write(fd.get(), buffer + off, n - off);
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
        // Links stay in the list, so they have a say in the common top folder although they are
        // refused later.
        if (!(*entry)->folder) names.push_back(std::move((*entry)->name));
    }
}

}  // namespace

std::expected<ExtractSummary, FileError> extract_zip(std::string_view project, std::string_view target,
                                                     const fs::path& archive_file, bool overwrite,
                                                     const fs::path& scratch, ExtractLimits limits) {
    // A reader that cannot be loaded is the server's fault, not the archive's.
    if (auto archives = platform::load_module<platform::ArchiveModule>(); !archives)
        return std::unexpected(FileError{500, archives.error().message()});
    const auto stored = stored_entry_names(archive_file);
    auto names = file_entry_names(archive_file, stored);
    if (!names) return std::unexpected(names.error());
    // An archive that holds nothing but folders also counts as empty.
    if (names->empty()) return std::unexpected(FileError{400, "ZIP is empty"});
    auto drop = common_top_folder(*names);

    // The first pass has run its reader to the end, so the second needs a new one. It takes the
    // same stored names, which keeps the positions matching.
    auto second = open_entries(archive_file, stored);
    if (!second) return std::unexpected(FileError{400, "invalid ZIP: " + second.error()});
    ExtractSummary summary;
    // Raises the count and adds the text together, so failed equals the number of errors.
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
        // Folders are made only as parents of files, so an empty folder in the archive leaves no
        // trace.
        if ((*entry)->folder) continue;
        // substr throws when it starts past the end of the name; the min rules that out.
        auto name = (*entry)->name.substr(std::min(drop, (*entry)->name.size()));
        if (name.empty()) continue;
        std::string upload_path = target.empty() ? name : std::string(target) + "/" + name;
        // The joined path is checked, so the segments of target go through the same rules as those
        // of the entry.
        if (auto refused = check_file_name(upload_path)) {
            fail(name, *refused);
            continue;
        }
        if ((*entry)->link) {
            fail(name, "links are not extracted");
            continue;
        }
        // An entry that ends exactly at the cap still succeeds; the next one is refused here
        // without being unpacked.
        if (total >= limits.total_bytes) {
            fail(name, "the archive expands past the size limit");
            continue;
        }
        auto staged = stage_entry(second->archive(), staged_file, limits.entry_bytes, total, limits.total_bytes);
        // A break goes on to the writing below, while continue moves the outer loop to the next
        // entry.
        switch (staged.outcome) {
        case Staged::ok: break;
        case Staged::too_large: fail(name, "file expands past the size limit"); continue;
        case Staged::total_reached: fail(name, "the archive expands past the size limit"); continue;
        case Staged::unsupported: fail(name, "unsupported compression method"); continue;
        case Staged::unreadable: return std::unexpected(FileError{500, "failed to read " + name + ": " + staged.text});
        }
        // The second option refuses links on the way, even those that stay inside the project.
        // Status 409 is used there only for an existing target, which is why it counts as skipped.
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
