/*
 * Hands out guarded access to the live settings document and takes numbered copies of it for
 * saving. A guard pairs the lock with a pointer to the document, so the handle must outlive its
 * guards.
 */
#include "settings/handle.hpp"

#include <atomic>

#include "settings/store.hpp"

namespace kestrova::settings {

namespace {

// One sequence for the whole process: the order in which copies were taken.
std::atomic<std::uint64_t> copy_numbers{0};

}  // namespace

SettingsHandle::SettingsHandle(AppSettings document, std::filesystem::path file)
    : document_(std::make_unique<AppSettings>(std::move(document))), file_(std::move(file)) {}

SettingsHandle::~SettingsHandle() = default;

Task<SettingsHandle::ReadGuard> SettingsHandle::read() {
    auto lock = co_await lock_.read();
    // An empty lock means the wait was cancelled; the guard then carries a null document pointer
    // and must be tested before use.
    if (!lock) co_return ReadGuard();
    co_return ReadGuard(std::move(lock), document_.get());
}

Task<SettingsHandle::WriteGuard> SettingsHandle::write() {
    auto lock = co_await lock_.write();
    if (!lock) co_return WriteGuard();
    co_return WriteGuard(std::move(lock), document_.get(), this);
}

SettingsCopy SettingsHandle::WriteGuard::copy() const {
    return SettingsCopy(*document_, ++copy_numbers, handle_->file_);
}

Task<std::expected<void, SettingsError>> SettingsHandle::WriteGuard::commit(SettingsCopy copy) {
    auto saved = co_await save_copy(copy);
    // Reached while the write lock is still held, so readers see either the old document or the
    // saved one.
    if (saved) *document_ = std::move(copy.document_);
    co_return saved;
}

}  // namespace kestrova::settings
