#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

// The user's credential store: generic entries named by a service and an
// account, each holding one secret text. On Linux it is the freedesktop
// Secret Service (through libsecret) when the session bus is reachable.
namespace kestrova::platform {

struct CredentialFailure {
    enum class Class { platform_failure, no_storage_access, no_entry, bad_encoding, other };

    Class cls = Class::other;
    std::string message;

    // The store itself cannot be used (as opposed to a refusal of this entry).
    bool store_unavailable() const { return cls == Class::platform_failure || cls == Class::no_storage_access; }
};

// The store's three operations; blocking, so callers run them on the blocking pool.
// A value of callables, so tests can stand in for the store.
struct CredentialStore {
    std::function<std::expected<void, CredentialFailure>(std::string_view service, std::string_view account,
                                                         std::string_view secret)>
        write;
    std::function<std::expected<std::string, CredentialFailure>(std::string_view service, std::string_view account)>
        read;
    std::function<std::expected<void, CredentialFailure>(std::string_view service, std::string_view account)> remove;
};

// The Secret Service of the user's session. Without a session bus every
// operation fails as no_storage_access, without starting a bus.
CredentialStore secret_service_store();

}  // namespace kestrova::platform
