// The secret module: generic entries of the user's Secret Service, named by a
// service and an account, through libsecret.
#include "platform/secret_service.hpp"

#include <libsecret/secret.h>

#include <memory>

#include "util/utf8.hpp"

namespace kestrova::platform {

namespace {

// The schema's name and both attributes together select an entry, so changing any of them would
// leave entries stored earlier unfound. The entry named nullptr ends the attribute list.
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

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// The message is copied into the result, so the GError may be freed as soon as this returns.
CredentialFailure failure_of(const GError& error) {
    // Errors of the service itself are the store's own failure; everything
    // else (D-Bus, I/O) means the store could not be reached.
    if (error.domain == secret_error_get_quark())
        return {CredentialFailure::Class::platform_failure,
                std::string("Platform secure storage failure: ") + error.message};
    return {CredentialFailure::Class::no_storage_access,
            std::string("Couldn't access platform secure storage: ") + error.message};
}

CredentialFailure no_entry() {
    return {CredentialFailure::Class::no_entry, "No matching entry found in secure storage"};
}

std::expected<void, CredentialFailure> write_entry(std::string_view service, std::string_view account,
                                                   std::string_view secret) {
    // libsecret takes C strings, and a string_view need not end in a null byte, hence the copies.
    // The label is only for display: service "mail" and account "ann" show as "mail:ann", while
    // lookups use the two attributes.
    const std::string s(service), a(account), value(secret), label = s + ":" + a;
    GError* raw = nullptr;
    // An entry with the same attributes in the collection is updated, not duplicated. The nullptr
    // after the account ends the variable argument list.
    const gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                       value.c_str(), nullptr, &raw, "service", s.c_str(), "account",
                                                       a.c_str(), nullptr);
    // Owned before the first check, so every return below frees the error; a null pointer is
    // simply left alone.
    ErrorPtr error(raw);
    if (error) return std::unexpected(failure_of(*error));
    if (!stored)
        return std::unexpected(CredentialFailure{CredentialFailure::Class::platform_failure,
                                                 "Platform secure storage failure: the secret was not stored"});
    return {};
}

std::expected<std::string, CredentialFailure> read_entry(std::string_view service, std::string_view account) {
    const std::string s(service), a(account);
    GError* raw = nullptr;
    gchar* found = secret_password_lookup_sync(schema(), nullptr, &raw, "service", s.c_str(), "account", a.c_str(),
                                               nullptr);
    ErrorPtr error(raw);
    if (error) return std::unexpected(failure_of(*error));
    // libsecret answers null both for a failure and for no match. Only with the error ruled out
    // above does null mean that the entry is missing.
    if (!found) return std::unexpected(no_entry());
    std::string secret(found);
    // Clears the memory before releasing it, which a plain g_free() would not do. The copy above
    // must come first.
    secret_password_free(found);
    // Other programs can write to the same store, so the bytes are checked before they are
    // returned as text.
    if (!utf8::is_valid(secret))
        return std::unexpected(CredentialFailure{CredentialFailure::Class::bad_encoding, "Data is not UTF-8 encoded"});
    return secret;
}

std::expected<void, CredentialFailure> remove_entry(std::string_view service, std::string_view account) {
    const std::string s(service), a(account);
    GError* raw = nullptr;
    const gboolean removed = secret_password_clear_sync(schema(), nullptr, &raw, "service", s.c_str(), "account",
                                                        a.c_str(), nullptr);
    ErrorPtr error(raw);
    if (error) return std::unexpected(failure_of(*error));
    // False without an error means that nothing matched, so removing an absent entry is reported
    // as no_entry rather than as success.
    if (!removed) return std::unexpected(no_entry());
    return {};
}

const SecretServiceModule* secret_service() {
    // The functions are local to this file and leave it as pointers in this table. Being static,
    // the table stays valid after the call returns.
    static const SecretServiceModule functions{.write = write_entry, .read = read_entry, .remove = remove_entry};
    return &functions;
}

}  // namespace

}  // namespace kestrova::platform

// Stands outside the namespaces, so both names are fully qualified; the getter in the unnamed
// namespace can still be named from within this file.
KESTROVA_MODULE_ENTRY(kestrova::platform::SecretServiceModule, kestrova::platform::secret_service)
