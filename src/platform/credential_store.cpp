#include "platform/credential_store.hpp"

#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/shared_library.hpp"
#include "util/utf8.hpp"

namespace kestrova::platform {

namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {
        "org.kestrova.Credential",
        SECRET_SCHEMA_NONE,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &s;
}

// libsecret's functions, loaded on first use: linked, the library and GLib
// cost every start of the server their loading, for a store few requests use.
struct SecretLibrary {
    decltype(&secret_password_store_sync) store_sync;
    decltype(&secret_password_lookup_sync) lookup_sync;
    decltype(&secret_password_clear_sync) clear_sync;
    decltype(&secret_password_free) password_free;
    decltype(&secret_error_get_quark) error_quark;
    decltype(&g_error_free) error_free;
};

std::expected<SecretLibrary, std::string> load_secret_library() {
    auto lib = SharedLibrary::open("libsecret-1.so.0");
    if (!lib) return std::unexpected(lib.error());
    SecretLibrary api{};
    std::string missing;
    auto bind = [&](auto& slot, const char* name) { lib->bind(slot, name, missing); };
    bind(api.store_sync, "secret_password_store_sync");
    bind(api.lookup_sync, "secret_password_lookup_sync");
    bind(api.clear_sync, "secret_password_clear_sync");
    bind(api.password_free, "secret_password_free");
    bind(api.error_quark, "secret_error_get_quark");
    bind(api.error_free, "g_error_free");  // GLib's, found through libsecret's own dependencies
    if (!missing.empty()) return std::unexpected(missing);
    std::move(*lib).keep_for_process();
    return api;
}

// The loaded library, or the store's failure when it cannot be loaded.
std::expected<const SecretLibrary*, CredentialFailure> secret_library() {
    static const std::expected<SecretLibrary, std::string> loaded = load_secret_library();
    if (!loaded)
        return std::unexpected(CredentialFailure{CredentialFailure::Class::no_storage_access,
                                                 "Couldn't access platform secure storage: " + loaded.error()});
    return &*loaded;
}

struct ErrorFree {
    const SecretLibrary* lib;
    void operator()(GError* e) const { lib->error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

CredentialFailure failure_of(const SecretLibrary& lib, const GError& error) {
    // Errors of the service itself are the store's own failure; everything
    // else (D-Bus, I/O) means the store could not be reached.
    if (error.domain == lib.error_quark())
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
    auto lib = secret_library();
    if (!lib) return std::unexpected(lib.error());
    const std::string s(service), a(account), value(secret), label = s + ":" + a;
    GError* raw = nullptr;
    const gboolean stored = (*lib)->store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                               nullptr, &raw, "service", s.c_str(), "account", a.c_str(), nullptr);
    ErrorPtr error(raw, {*lib});
    if (error) return std::unexpected(failure_of(**lib, *error));
    if (!stored)
        return std::unexpected(CredentialFailure{CredentialFailure::Class::platform_failure,
                                                 "Platform secure storage failure: the secret was not stored"});
    return {};
}

std::expected<std::string, CredentialFailure> read_entry(std::string_view service, std::string_view account) {
    if (auto bus = session_bus_reachable(); !bus) return std::unexpected(bus.error());
    auto lib = secret_library();
    if (!lib) return std::unexpected(lib.error());
    const std::string s(service), a(account);
    GError* raw = nullptr;
    gchar* found = (*lib)->lookup_sync(schema(), nullptr, &raw, "service", s.c_str(), "account", a.c_str(), nullptr);
    ErrorPtr error(raw, {*lib});
    if (error) return std::unexpected(failure_of(**lib, *error));
    if (!found)
        return std::unexpected(
            CredentialFailure{CredentialFailure::Class::no_entry, "No matching entry found in secure storage"});
    std::string secret(found);
    (*lib)->password_free(found);
    if (!utf8::is_valid(secret))
        return std::unexpected(CredentialFailure{CredentialFailure::Class::bad_encoding, "Data is not UTF-8 encoded"});
    return secret;
}

std::expected<void, CredentialFailure> remove_entry(std::string_view service, std::string_view account) {
    if (auto bus = session_bus_reachable(); !bus) return bus;
    auto lib = secret_library();
    if (!lib) return std::unexpected(lib.error());
    const std::string s(service), a(account);
    GError* raw = nullptr;
    const gboolean removed = (*lib)->clear_sync(schema(), nullptr, &raw, "service", s.c_str(), "account", a.c_str(),
                                                nullptr);
    ErrorPtr error(raw, {*lib});
    if (error) return std::unexpected(failure_of(**lib, *error));
    if (!removed)
        return std::unexpected(
            CredentialFailure{CredentialFailure::Class::no_entry, "No matching entry found in secure storage"});
    return {};
}

}  // namespace

CredentialStore secret_service_store() { return CredentialStore{write_entry, read_entry, remove_entry}; }

}  // namespace kestrova::platform
