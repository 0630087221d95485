/*
 * Loads the settings document from disk and saves it back. load_settings reads the whole file,
 * parses and migrates it, and falls back to defaults when the file is missing or unusable. Both
 * ways of saving end in write_settings_file, which replaces the file through a temporary one, and
 * both hold save_mutex meanwhile. remove_stale_save_files takes no lock, so it must not run beside
 * a save, whose temporary file it could delete.
 */
#include "settings/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>

#include "platform/config_dir.hpp"
#include "platform/fd.hpp"
#include "platform/replace_file.hpp"
#include "settings/read.hpp"
#include "settings/write.hpp"
#include "util/blocking_pool.hpp"
#include "util/logger.hpp"
#include "util/os_error.hpp"

namespace kestrova::settings {

namespace {

// Saves of the process run one at a time; per file, the number of the newest
// copy written, so that an older copy finishing later is not written over it.
std::mutex save_mutex;
// Guarded by save_mutex. A path seen for the first time starts at 0, and an entry changes only
// after a successful write.
std::map<std::filesystem::path, std::uint64_t> newest_written;

// Saves write "settings.json.tmp-" and six random letters or digits.
constexpr std::string_view temporary_suffix = ".tmp-";
// Must agree with how replace_file names its temporaries: with another length, is_save_temporary
// would match none of them.
constexpr std::size_t temporary_random_chars = 6;

// With the prefix settings.json.tmp- the name settings.json.tmp-a1B2c3 matches, while the ending
// a1B2 is too short and a1B2-3 has a hyphen. The cast keeps isalnum defined for bytes from 0x80
// up.
bool is_save_temporary(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix) || name.size() != prefix.size() + temporary_random_chars) return false;
    name.remove_prefix(prefix.size());
    return std::all_of(name.begin(), name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

std::string with_os_error(std::string_view step, int err) { return std::string(step) + util::os_error_text(err); }

// The whole file; the error is errno. Opened without blocking, so that a FIFO
// in the file's place cannot hold start-up.
std::expected<std::string, int> read_whole_file(const std::filesystem::path& file) {
    const platform::Fd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!in) return std::unexpected(errno);
    struct stat st {};
    // The type is taken from the open descriptor, not from the path, so the file that is checked
    // is the one that is read.
    if (::fstat(in.get(), &st) != 0) return std::unexpected(errno);
    if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
    // load_settings words this EINVAL as "not a regular file"; a FIFO or a device ends here.
    if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(in.get(), buf, sizeof buf);
        // A signal can interrupt the read before a byte arrives; the loop then tries again instead
        // of reporting an error.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno);
        if (n == 0) return text;
        text.append(buf, static_cast<std::size_t>(n));
    }
}

// A time of 07:05:02 gives the ending T070502Z. Two calls within one second give the same stamp,
// which is why move_aside has numbered names to fall back on.
std::string utc_file_stamp() {
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const auto days = std::chrono::floor<std::chrono::days>(now);
    const std::chrono::year_month_day ymd{days};
    const std::chrono::hh_mm_ss hms{now - days};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02u%02uT%02d%02d%02dZ", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()), int(hms.hours().count()), int(hms.minutes().count()),
                  int(hms.seconds().count()));
    return buf;
}

// Renames the unusable file to a name not taken yet; answers that name.
std::expected<std::filesystem::path, int> move_aside(const std::filesystem::path& file) {
    const std::string base = file.string() + ".corrupt-" + utc_file_stamp();
    // The first try takes the plain name, later ones add -1 to -99. The lstat test is needed
    // because rename replaces an existing file without an error; as lstat does not follow links, a
    // dangling link also counts as taken.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path target = attempt == 0 ? base : base + "-" + std::to_string(attempt);
        struct stat st {};
        if (::lstat(target.c_str(), &st) == 0) continue;
        if (::rename(file.c_str(), target.c_str()) != 0) return std::unexpected(errno);
        return target;
    }
    return std::unexpected(EEXIST);
}

// A failed move is logged but not passed on, so load_settings goes on with the defaults either
// way.
void set_aside_unusable(const std::filesystem::path& file, const std::string& why) {
    auto aside = move_aside(file);
    // At error level: the user's settings are gone from view until they look.
    if (aside)
        logging::get("kestrova::settings")
            ->error("Warning: " + file.string() + " could not be read (" + why + "); moved it to " + aside->string() +
                    " and started with default settings");
    else
        logging::get("kestrova::settings")
            ->error("Warning: " + file.string() + " could not be read (" + why + ") and could not be moved aside (" +
                    util::os_error_text(aside.error()) + "); started with default settings");
}

// Takes no lock itself: the caller must hold save_mutex.
std::expected<void, std::string> write_settings_file(const AppSettings& document, const std::filesystem::path& file) {
    const auto dir = file.parent_path();
    if (auto made = platform::create_private_dir(dir); !made)
        return std::unexpected(with_os_error("Failed to create config dir: ", made.error().value()));
    const std::string text = write_settings_text(document);

    platform::ReplaceFileOptions options;
    // remove_stale_save_files builds the same prefix; if the two differed, leftovers of a crash
    // would stay in the folder.
    options.temporary_prefix = file.filename().string() + std::string(temporary_suffix);
    auto replaced = platform::replace_file(file, text, options);
    if (!replaced) {
        // A failure in a step other than the rename is reported as a failed write of the temporary
        // file.
        const bool renaming = replaced.error().step == platform::ReplaceFileFailure::Step::rename;
        const char* step = renaming ? "Failed to rename settings file: " : "Failed to write settings tmp file: ";
        return std::unexpected(with_os_error(step, replaced.error().error));
    }
    return {};
}

}  // namespace

std::filesystem::path settings_path() { return platform::config_dir() / "settings.json"; }

std::expected<AppSettings, SettingsError> load_settings(const std::filesystem::path& file) {
    auto text = read_whole_file(file);
    if (!text) {
        // ENOTDIR means that a parent in the path is not a folder, so the file cannot exist; it
        // counts as missing, like ENOENT.
        if (text.error() == ENOENT || text.error() == ENOTDIR) return default_settings();
        const std::string reason = text.error() == EINVAL ? std::string("not a regular file")
                                                          : util::os_error_text(text.error());
        return std::unexpected(SettingsError{500, "Failed to read settings file " + file.string() + ": " + reason});
    }
    auto outcome = read_settings_document(*text, system_migration_clock());
    if (!outcome) {
        set_aside_unusable(file, outcome.error().describe());
        return default_settings();
    }
    if (!outcome->removed_legacy_keys.empty()) {
        std::string names;
        for (const auto& key : outcome->removed_legacy_keys) names += (names.empty() ? "" : ", ") + key;
        logging::get("kestrova::settings")->info("Removed legacy orchestrator settings: " + names);
    }
    for (const auto& warning : outcome->warnings) logging::get("kestrova::settings")->warn(warning);
    // A failed save here changes nothing: the same migration runs again next start.
    if (outcome->needs_save()) (void)save_settings(outcome->settings, file);
    // The move is spelled out because a member of a local object is not moved implicitly on
    // return; without it the document would be copied.
    return std::move(outcome->settings);
}

void remove_stale_save_files(const std::filesystem::path& file) {
    const std::string prefix = file.filename().string() + std::string(temporary_suffix);
    std::error_code ec;
    // If the folder cannot be opened, ec is set and the loop has no entries, so the call does
    // nothing.
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        // symlink_status does not follow links, so a link or a folder with a matching name is left
        // in place.
        if (!is_save_temporary(name, prefix) || entry.symlink_status(ec).type() != std::filesystem::file_type::regular)
            continue;
        if (::unlink(entry.path().c_str()) == 0)
            logging::get("kestrova::settings")
                ->info("Removed " + entry.path().string() + ", left behind by an interrupted save");
    }
}

// Neither consults nor updates newest_written, so unlike save_copy it writes whatever document it
// is given.
std::expected<void, SettingsError> save_settings(const AppSettings& document, const std::filesystem::path& file) {
    std::lock_guard lock(save_mutex);
    auto written = write_settings_file(document, file);
    if (!written) return std::unexpected(SettingsError{500, std::move(written.error())});
    return {};
}

Task<std::expected<void, SettingsError>> save_copy(const SettingsCopy& copy) {
    // The job is noexcept, so an exception leaving it would end the process; the handler turns
    // standard exceptions into an error text instead.
    auto saved = co_await util::run_blocking([&copy]() noexcept -> std::expected<void, std::string> {
        try {
            std::lock_guard lock(save_mutex);
            auto& newest = newest_written[copy.file_];
            // Copies 4 and 5 may reach this point in reverse order. Once 5 is written, newest is
            // 5, and copy 4 counts as saved without a write. An equal number is written again.
            if (copy.number_ < newest) return {};
            auto written = write_settings_file(copy.document_, copy.file_);
            // Set only on success: when the write of copy 5 fails, copy 4 can still be written
            // afterwards.
            if (written) newest = copy.number_;
            return written;
        } catch (const std::exception& e) {
            return std::unexpected(std::string("Task join error: ") + e.what());
        }
    });
    if (!saved) co_return std::unexpected(SettingsError{500, std::move(saved.error())});
    co_return std::expected<void, SettingsError>{};
}

// The copy is a by-value parameter and so lives in this coroutine's frame, which keeps the
// reference given to save_copy valid until the save is done.
Task<std::expected<void, SettingsError>> save_settings_async(SettingsCopy copy) { co_return co_await save_copy(copy); }

// The id is taken by value so that it outlives the wait for the settings; the path is likewise
// copied out while doc is still held.
Task<std::expected<std::string, SettingsError>> get_project_path(SettingsHandle& settings, std::string id) {
    auto doc = co_await settings.read();
    if (!doc) co_return std::unexpected(SettingsError{500, "Settings lock wait cancelled"});
    for (const auto& project : doc->projects)
        if (project.id == id) co_return project.path;
    co_return std::unexpected(SettingsError{404, "Project not found"});
}

}  // namespace kestrova::settings
