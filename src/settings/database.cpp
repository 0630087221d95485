/*
 * Converts the database enumerations to their texts, restores encrypted password copies that an
 * update came without, and instantiates the record readers and writers. The restoring works in
 * place on the incoming list and only reads the stored one. It has to run before the incoming list
 * replaces the stored list, or the copies are gone.
 */
#include "settings/database.hpp"

#include <algorithm>

#include "record/engine.hpp"

namespace kestrova::settings {

// The enumerator's value is the index: postgres is 2 and names[2] is "postgres". The argument must
// be a declared enumerator, since the index is not checked.
std::string_view driver_text(DbDriver d) { return record::EnumSchema<DbDriver>::names[static_cast<std::size_t>(d)]; }

std::string_view safe_mode_text(DatabaseSafeMode m) {
    return record::EnumSchema<DatabaseSafeMode>::names[static_cast<std::size_t>(m)];
}

namespace {

// A copy belongs to its reference: it is kept only while the reference is.
void keep_copy(std::optional<std::string>& copy, const std::optional<std::string>& ref,
               const std::optional<std::string>& stored_copy, const std::optional<std::string>& stored_ref) {
    // Two absent references compare equal, so `ref` is tested on its own. With stored reference
    // "a" and copy "x", an incoming "a" without a copy receives "x", an incoming "b" stays without
    // one, and a copy that was sent is kept.
    if (!copy && ref && ref == stored_ref) copy = stored_copy;
}

}  // namespace

void keep_withheld_secrets(std::vector<DatabaseConnection>& incoming, const std::vector<DatabaseConnection>& stored) {
    for (auto& conn : incoming) {
        auto old = std::find_if(stored.begin(), stored.end(),
                                [&](const DatabaseConnection& c) { return c.id == conn.id; });
        // A new connection has no stored counterpart and stays as sent.
        if (old == stored.end()) continue;
        keep_copy(conn.passwordKeychainRefFallback, conn.passwordKeychainRef, old->passwordKeychainRefFallback,
                  old->passwordKeychainRef);
        // Comes after the connection's own password, which must be kept even when either side has
        // no tunnel.
        if (!conn.sshTunnel || !old->sshTunnel) continue;
        auto& t = *conn.sshTunnel;
        const auto& o = *old->sshTunnel;
        keep_copy(t.passwordKeychainRefFallback, t.passwordKeychainRef, o.passwordKeychainRefFallback,
                  o.passwordKeychainRef);
        keep_copy(t.keyPassphraseKeychainRefFallback, t.keyPassphraseKeychainRef, o.keyPassphraseKeychainRefFallback,
                  o.keyPassphraseKeychainRef);
    }
}

}  // namespace kestrova::settings

KESTROVA_RECORD_READER(kestrova::settings::DatabaseConnection)
KESTROVA_RECORD_WRITER(kestrova::settings::DatabaseConnection)
KESTROVA_RECORD_READER(kestrova::settings::DatabaseSshTunnel)
KESTROVA_RECORD_READER(kestrova::settings::ErNodePosition)
KESTROVA_RECORD_WRITER(kestrova::settings::ErNodePosition)
KESTROVA_RECORD_READER(std::vector<kestrova::settings::ErNodePosition>)
KESTROVA_RECORD_READER(kestrova::settings::DatabaseSafeMode)
