/*
 * Stores, reads and deletes secrets through the platform's credential store, with an encrypted
 * copy to fall back on when that store is unavailable. The coroutine methods only move the
 * blocking bodies to the blocking pool; the logic lives in those bodies. A copy made by
 * set_blocking must be kept by the caller and passed back to get_blocking, since the class does
 * not retain it.
 */
#include "db/secret_store.hpp"

#include "platform/config_dir.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::db {

SecretStore::SecretStore(platform::CredentialStore store, fallback::KeySources key_sources)
    : store_(std::move(store)), key_sources_(std::move(key_sources)) {}

std::shared_ptr<SecretStore> SecretStore::system() {
    fallback::KeySources sources{platform::config_dir() / "secret-store.key",
                                 {"/etc/machine-id", "/var/lib/dbus/machine-id"}};
    return std::make_shared<SecretStore>(platform::secret_service_store(), std::move(sources));
}

std::shared_ptr<SecretStore> make_system_secret_store() { return SecretStore::system(); }

// Derived anew on each call; the object holds the sources and not the key.
std::expected<fallback::Key, DbError> SecretStore::fallback_key() const { return fallback::derive_key(key_sources_); }

std::expected<std::string, DbError> SecretStore::encrypt_fallback(std::string_view secret) const {
    auto key = fallback_key();
    if (!key) return std::unexpected(key.error());
    return fallback::seal(*key, secret);
}

std::expected<std::optional<std::string>, DbError> SecretStore::set_blocking(std::string_view reference,
                                                                             std::string_view secret) const {
    auto written = store_.write(secret_service_name, reference, secret);
    if (written) return std::optional<std::string>{};
    // Only an unavailable store leads to the fallback copy; any other failed write is reported as
    // an error.
    if (!written.error().store_unavailable()) return std::unexpected(DbError::credential(written.error().message));
    auto copy = encrypt_fallback(secret);
    if (!copy) return std::unexpected(copy.error());
    return std::optional<std::string>(std::move(*copy));
}

std::expected<std::optional<std::string>, DbError> SecretStore::get_blocking(
    std::string_view reference, const std::optional<std::string>& fallback) const {
    // Any failure of the store is dropped: the fallback copy is the answer then.
    if (auto stored = store_.read(secret_service_name, reference))
        return std::optional<std::string>(std::move(*stored));
    if (!fallback) return std::optional<std::string>{};
    // The key is derived only when there is a copy to open, and a failed derivation is handed to
    // open as it is.
    auto plain = fallback::open(fallback_key(), *fallback);
    if (!plain) return std::unexpected(plain.error());
    return std::optional<std::string>(std::move(*plain));
}

void SecretStore::delete_blocking(std::string_view reference) const {
    (void)store_.remove(secret_service_name, reference);
}

Task<std::expected<std::optional<std::string>, DbError>> SecretStore::set_secret(std::string reference,
                                                                                 std::string secret) const {
    // reference and secret live by value in the coroutine frame, so the lambda's references stay
    // valid while the pool works; views as parameters would not ensure that. The lambda also uses
    // this, so the SecretStore must outlive the task.
    co_return co_await util::run_blocking([&]() noexcept { return set_blocking(reference, secret); });
}

Task<std::expected<std::optional<std::string>, DbError>> SecretStore::get_secret(
    std::string reference, std::optional<std::string> fallback) const {
    co_return co_await util::run_blocking([&]() noexcept { return get_blocking(reference, fallback); });
}

Task<void> SecretStore::delete_secret(std::string reference) const {
    co_await util::run_blocking([&]() noexcept { delete_blocking(reference); });
}

}  // namespace kestrova::db
