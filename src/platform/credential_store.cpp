#include "platform/credential_store.hpp"

#include <cstdlib>
#include <filesystem>

#include "platform/secret_service.hpp"

namespace kestrova::platform {

namespace {

// libsecret would try to autolaunch a bus when none is configured; a server
// without a desktop session has none, and then the store is unavailable.
bool session_bus_reachable() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec)) return true;
    }
    return false;
}

CredentialFailure unreachable(std::string why) {
    return {CredentialFailure::Class::no_storage_access, "Couldn't access platform secure storage: " + why};
}

// The loaded module once a session bus is there; otherwise the store is unavailable.
std::expected<const SecretServiceModule*, CredentialFailure> secret_service() {
    if (!session_bus_reachable()) return std::unexpected(unreachable("no D-Bus session bus"));
    auto loaded = load_module<SecretServiceModule>();
    if (!loaded) return std::unexpected(unreachable(loaded.error().message()));
    return *loaded;
}

std::expected<void, CredentialFailure> write_entry(std::string_view service, std::string_view account,
                                                   std::string_view secret) {
    auto store = secret_service();
    if (!store) return std::unexpected(std::move(store.error()));
    return (*store)->write(service, account, secret);
}

std::expected<std::string, CredentialFailure> read_entry(std::string_view service, std::string_view account) {
    auto store = secret_service();
    if (!store) return std::unexpected(std::move(store.error()));
    return (*store)->read(service, account);
}

std::expected<void, CredentialFailure> remove_entry(std::string_view service, std::string_view account) {
    auto store = secret_service();
    if (!store) return std::unexpected(std::move(store.error()));
    return (*store)->remove(service, account);
}

}  // namespace

CredentialStore secret_service_store() { return CredentialStore{write_entry, read_entry, remove_entry}; }

}  // namespace kestrova::platform
