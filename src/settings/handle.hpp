#pragma once

#include <expected>
#include <filesystem>
#include <memory>

#include "util/async_rwlock.hpp"
#include "util/awaitable.hpp"
#include "util/status_error.hpp"

namespace kestrova::settings {

struct AppSettings;
class SettingsCopy;
using SettingsError = util::StatusError;

// The one live settings document of the process (`AppState::settings`, shared
// with the managers that need it), behind one fair asynchronous read-write lock.
//
// Readers copy what they need and let go:
//
//     auto doc = co_await settings.read();
//     auto shell = doc->terminalShell;
//     doc.unlock();
//
// Writers change the live document, take a numbered copy, let go, then save
// the copy; no lock is held while the file is written:
//
//     auto doc = co_await settings.write();
//     doc->projects.push_back(project);
//     auto copy = doc.copy();
//     doc.unlock();
//     if (auto saved = co_await settings::save_settings_async(std::move(copy)); !saved) ...
//
// A failed save leaves the change in memory; the next successful save
// persists it. Copies are numbered when taken, so when saves finish out of
// order the file still ends with the newest document (store.hpp).
//
// A change that must not take effect unless it is saved (the access key, a
// settings update) edits a copy and commits it: the copy is saved while the
// write lock is held and only then becomes the live document, so nothing can
// change the document in between and a failure changes nothing:
//
//     auto doc = co_await settings.write();
//     auto copy = doc.copy();
//     copy.document().accessKeyHash = hash;
//     if (auto saved = co_await doc.commit(std::move(copy)); !saved) ...
class SettingsHandle {
public:
    SettingsHandle(AppSettings document, std::filesystem::path file);
    ~SettingsHandle();
    SettingsHandle(const SettingsHandle&) = delete;
    SettingsHandle& operator=(const SettingsHandle&) = delete;

    class ReadGuard {
    public:
        ReadGuard() = default;
        explicit operator bool() const { return static_cast<bool>(lock_); }
        const AppSettings& operator*() const { return *document_; }
        const AppSettings* operator->() const { return document_; }
        void unlock() { lock_.unlock(); }

    private:
        friend class SettingsHandle;
        ReadGuard(util::AsyncRwLock::ReadGuard lock, const AppSettings* document)
            : lock_(std::move(lock)), document_(document) {}
        util::AsyncRwLock::ReadGuard lock_;
        const AppSettings* document_ = nullptr;
    };

    class WriteGuard {
    public:
        WriteGuard() = default;
        explicit operator bool() const { return static_cast<bool>(lock_); }
        AppSettings& operator*() const { return *document_; }
        AppSettings* operator->() const { return document_; }
        // A complete copy of the document as it is now, numbered for saving.
        SettingsCopy copy() const;
        // Saves a copy taken from this guard and, once saved, makes it the live document.
        Task<std::expected<void, SettingsError>> commit(SettingsCopy copy);
        void unlock() { lock_.unlock(); }

    private:
        friend class SettingsHandle;
        WriteGuard(util::AsyncRwLock::WriteGuard lock, AppSettings* document, const SettingsHandle* handle)
            : lock_(std::move(lock)), document_(document), handle_(handle) {}
        util::AsyncRwLock::WriteGuard lock_;
        AppSettings* document_ = nullptr;
        const SettingsHandle* handle_ = nullptr;
    };

    // Both waits are cancellable; a cancelled wait answers an empty guard.
    Task<ReadGuard> read();
    Task<WriteGuard> write();

    // The settings file this document is saved to.
    const std::filesystem::path& file() const { return file_; }

private:
    util::AsyncRwLock lock_;
    std::unique_ptr<AppSettings> document_;
    std::filesystem::path file_;
};

}  // namespace kestrova::settings
