#pragma once

#include <filesystem>

#include "app/app_state.hpp"
#include "db/secret_store.hpp"
#include "support/fake_credential_store.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

namespace kestrova::test {

// `options` with a secret store that keeps secrets in `store` (its fallback key
// files under `keys`), so saved connections can carry the test servers' passwords.
inline TestAppOptions with_memory_secrets(const std::filesystem::path& keys, FakeCredentialStore& store,
                                          TestAppOptions options = {}) {
    write_file(keys / "machine-id", "0123456789abcdef0123456789abcdef\n");
    options.prepare = [keys, &store](AppState& state) {
        state.secret_store = std::make_shared<db::SecretStore>(
            store.seam(), db::fallback::KeySources{keys / "secret-store.key", {keys / "machine-id"}});
    };
    return options;
}

}  // namespace kestrova::test
