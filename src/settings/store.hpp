#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "settings/app_settings.hpp"
#include "settings/handle.hpp"
#include "util/awaitable.hpp"
#include "util/status_error.hpp"

namespace kestrova::settings {

// A failure of the store as a route answers it.
using SettingsError = util::StatusError;

// "settings.json" in the configuration folder (which is not created).
std::filesystem::path settings_path();

// The document in `file`, with the load migrations applied (and saved when
// they changed something). A missing file gives the default document. A file
// that reads but is not a usable document is moved aside as
// "settings.json.corrupt-<UTC time>" with a warning on standard error, so the
// first save cannot overwrite it, and the default document is used. A file
// that cannot be read (permission, a folder in its place, an I/O error) is
// left alone and the error (500) names the path and the reason: starting with
// defaults would hide the user's projects and access key.
std::expected<AppSettings, SettingsError> load_settings(const std::filesystem::path& file);

// Removes the temporary files of saves that a crash cut short (they hold the
// key hash and the session secret). Only for the process that holds the
// configuration folder's lock: another server's save may be in progress.
void remove_stale_save_files(const std::filesystem::path& file);

// Writes the whole document: a private temporary file next to `file`,
// flushed to disk, then renamed over it. Failures (500) name their step:
// "Failed to create config dir: ", "Failed to write settings tmp file: ",
// "Failed to rename settings file: ", each with the system's error text.
std::expected<void, SettingsError> save_settings(const AppSettings& document, const std::filesystem::path& file);

// A copy of the live document taken under the write lock (SettingsHandle::
// WriteGuard::copy), numbered in the order copies were taken.
class SettingsCopy {
public:
    AppSettings& document() { return document_; }
    const AppSettings& document() const { return document_; }

private:
    friend class SettingsHandle;
    friend class SettingsHandle::WriteGuard;
    SettingsCopy(AppSettings document, std::uint64_t number, std::filesystem::path file)
        : document_(std::move(document)), number_(number), file_(std::move(file)) {}
    friend Task<std::expected<void, SettingsError>> save_copy(const SettingsCopy& copy);

    AppSettings document_;
    std::uint64_t number_;
    std::filesystem::path file_;
};

// Saves the copy on the blocking pool; the caller keeps it alive until the save is done.
Task<std::expected<void, SettingsError>> save_copy(const SettingsCopy& copy);

// Saves the copy on the blocking pool. Saves of one file run one at a time,
// and a copy older than one already written is not written again: the newer
// copy holds its changes too. Failures are status 500 with save_settings'
// text, or "Task join error: " and the cause when the job itself failed.
Task<std::expected<void, SettingsError>> save_settings_async(SettingsCopy copy);

// The stored `path` of the first project whose id is `id`, or 404 "Project not found".
Task<std::expected<std::string, SettingsError>> get_project_path(SettingsHandle& settings, std::string id);

}  // namespace kestrova::settings
