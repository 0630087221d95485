#include "settings/database.hpp"

#include <algorithm>

#include "record/engine.hpp"

namespace kestrova::settings {

std::string_view driver_text(DbDriver d) { return record::EnumSchema<DbDriver>::names[static_cast<std::size_t>(d)]; }

std::string_view safe_mode_text(DatabaseSafeMode m) {
    return record::EnumSchema<DatabaseSafeMode>::names[static_cast<std::size_t>(m)];
}

void keep_withheld_secrets(std::vector<DatabaseConnection>& incoming, const std::vector<DatabaseConnection>& stored) {
    for (auto& conn : incoming) {
        auto old = std::find_if(stored.begin(), stored.end(), [&](const DatabaseConnection& c) { return c.id == conn.id; });
        if (old == stored.end()) continue;
        if (!conn.passwordKeychainRefFallback) conn.passwordKeychainRefFallback = old->passwordKeychainRefFallback;
        if (conn.sshTunnel && old->sshTunnel) {
            auto& t = *conn.sshTunnel;
            if (!t.passwordKeychainRefFallback) t.passwordKeychainRefFallback = old->sshTunnel->passwordKeychainRefFallback;
            if (!t.keyPassphraseKeychainRefFallback)
                t.keyPassphraseKeychainRefFallback = old->sshTunnel->keyPassphraseKeychainRefFallback;
        }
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
