#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/error.hpp"
#include "db/fallback_cipher.hpp"
#include "platform/credential_store.hpp"
#include "util/awaitable.hpp"

// Secrets kept out of the settings document: each lives in the user's
// credential store under the service "kestrova" and a reference chosen by the
// caller. When the store is unavailable, storing hands back an encrypted
// fallback copy for the caller to keep beside the reference; reading tries the
// store first and the copy second.
namespace kestrova::db {

inline constexpr std::string_view secret_service_name = "kestrova";

class SecretStore {
public:
    SecretStore(platform::CredentialStore store, fallback::KeySources key_sources);

    // The Secret Service with the fallback key file in the configuration folder.
    static std::shared_ptr<SecretStore> system();

    // None when the credential store took the secret, else the fallback copy.
    Task<std::expected<std::optional<std::string>, DbError>> set_secret(std::string reference,
                                                                        std::string secret) const;
    // The secret; none when neither the store nor a fallback copy holds it.
    Task<std::expected<std::optional<std::string>, DbError>> get_secret(std::string reference,
                                                                        std::optional<std::string> fallback) const;
    // Removes the store's entry; every failure of the store is passed over.
    Task<void> delete_secret(std::string reference) const;

    // The blocking bodies of the three operations above.
    std::expected<std::optional<std::string>, DbError> set_blocking(std::string_view reference,
                                                                    std::string_view secret) const;
    std::expected<std::optional<std::string>, DbError> get_blocking(std::string_view reference,
                                                                    const std::optional<std::string>& fallback) const;
    void delete_blocking(std::string_view reference) const;

    std::expected<std::string, DbError> encrypt_fallback(std::string_view secret) const;
    std::expected<fallback::Key, DbError> fallback_key() const;

private:
    platform::CredentialStore store_;
    fallback::KeySources key_sources_;
};

std::shared_ptr<SecretStore> make_system_secret_store();

}  // namespace kestrova::db
