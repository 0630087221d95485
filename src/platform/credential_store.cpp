#include "platform/credential_store.hpp"

#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "util/utf8.hpp"

namespace kestrova::platform {

namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {
        "org.kestrova.Credential",
        SECRET_SCHEMA_NONE,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

CredentialFailure failure_of(const GError& error) {
    // Errors of the service itself are the store's own failure; everything
    // else (D-Bus, I/O) means the store could not be reached.
    if (error.domain == SECRET_ERROR)
        return {CredentialFailure::Class::platform_failure,
                std::string("Platform secure storage failure: ") + error.message};
    return {CredentialFailure::Class::no_storage_access,
            std::string("Couldn't access platform secure storage: ") + error.message};
}

// libsecret would try to autolaunch a bus when none is configured; a server
// without a desktop session has none, and then the store is unavailable.
std::expected<void, CredentialFailure> session_bus_reachable() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return {};
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec)) return {};
    }
    return std::unexpected(CredentialFailure{CredentialFailure::Class::no_storage_access,
                                             "Couldn't access platform secure storage: no D-Bus session bus"});
}

std::expected<void, CredentialFailure> write_entry(std::string_view service, std::string_view account,
                                                   std::string_view secret) {
    if (auto bus = session_bus_reachable(); !bus) return bus;
    const std::string s(service), a(account), value(secret), label = s + ":" + a;
    GError* raw = nullptr;
    const gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                       value.c_str(), nullptr, &raw, "service", s.c_str(),
                                                       "account", a.c_str(), nullptr);
    ErrorPtr error(raw);
    if (error) return std::unexpected(failure_of(*error));
    if (!stored)
        return std::unexpected(CredentialFailure{CredentialFailure::Class::platform_failure,
                                                 "Platform secure storage failure: the secret was not stored"});
    return {};
}

std::expected<std::string, CredentialFailure> read_entry(std::string_view service, std::string_view account) {
    if (auto bus = session_bus_reachable(); !bus) return std::unexpected(bus.error());
    const std::string s(service), a(account);
    GError* raw = nullptr;
    gchar* found = secret_password_lookup_sync(schema(), nullptr, &raw, "service", s.c_str(), "account", a.c_str(),
                                               nullptr);
    ErrorPtr error(raw);
    if (error) return std::unexpected(failure_of(*error));
    if (!found)
        return std::unexpected(
            CredentialFailure{CredentialFailure::Class::no_entry, "No matching entry found in secure storage"});
    std::string secret(found);
    secret_password_free(found);
    if (!utf8::is_valid(secret))
        return std::unexpected(CredentialFailure{CredentialFailure::Class::bad_encoding, "Data is not UTF-8 encoded"});
    return secret;
}

std::expected<void, CredentialFailure> remove_entry(std::string_view service, std::string_view account) {
    if (auto bus = session_bus_reachable(); !bus) return bus;
    const std::string s(service), a(account);
    GError* raw = nullptr;
    const gboolean removed =
        secret_password_clear_sync(schema(), nullptr, &raw, "service", s.c_str(), "account", a.c_str(), nullptr);
    ErrorPtr error(raw);
    if (error) return std::unexpected(failure_of(*error));
    if (!removed)
        return std::unexpected(
            CredentialFailure{CredentialFailure::Class::no_entry, "No matching entry found in secure storage"});
    return {};
}

}  // namespace

CredentialStore secret_service_store() {
    return CredentialStore{write_entry, read_entry, remove_entry};
}

}  // namespace kestrova::platform
