#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/credential_store.hpp"
#include "platform/module.hpp"

namespace kestrova::platform {

// The Secret Service through libsecret (with GLib), the secret module
// (platform/secret_service.cpp) loaded on first use: linked, they cost every
// start their loading, for a store few requests use. Each call blocks; the
// caller has checked that a session bus is there.
struct SecretServiceModule {
    static constexpr ModuleSpec module{"secret", "the secret service client (libsecret)", "libsecret-1-0"};

    std::expected<void, CredentialFailure> (*write)(std::string_view service, std::string_view account,
                                                    std::string_view secret);
    std::expected<std::string, CredentialFailure> (*read)(std::string_view service, std::string_view account);
    std::expected<void, CredentialFailure> (*remove)(std::string_view service, std::string_view account);
};

}  // namespace kestrova::platform
