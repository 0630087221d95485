/*
 * Offers connections found in other tools' stores and adds the chosen ones to the saved settings.
 * Discovery only reads and returns records; the client sends these back with the ids it selected,
 * so no state is kept between the two requests. Applying strips credential references, makes ids
 * unique under the settings write lock, and then persists a copy after the lock is released.
 */
#include "routes/db/import_routes.hpp"

#include <set>

#include "http/json_body.hpp"
#include "record/api.hpp"
#include "routes/db/answers.hpp"
#include "routes/db/data.hpp"
#include "routes/db/requests.hpp"
#include "settings/app_settings.hpp"
#include "settings/handle.hpp"
#include "settings/store.hpp"
#include "util/blocking_pool.hpp"
#include "util/uuid.hpp"

namespace kestrova::routes::db {

namespace {

using settings::DatabaseConnection;

// An imported record never carries a credential reference: another tool's
// host must not be bound to a secret stored here.
void clear_credential_references(DatabaseConnection& record) {
    record.passwordKeychainRef.reset();
    record.passwordKeychainRefFallback.reset();
    // The tunnel carries references of its own, for a password and a key passphrase, each with a
    // fallback. A new reference field in either record has to be reset here as well.
    if (record.sshTunnel) {
        record.sshTunnel->passwordKeychainRef.reset();
        record.sshTunnel->passwordKeychainRefFallback.reset();
        record.sshTunnel->keyPassphraseKeychainRef.reset();
        record.sshTunnel->keyPassphraseKeychainRefFallback.reset();
    }
}

}  // namespace

Task<http::Response> discover_import_sources(const ImportContext& ctx, http::Request&) {
    // The folders are asked for before the work moves to the pool, so the callback runs here and
    // the lambda uses only the finished value.
    const auto folders = ctx.folders();
    auto sources = co_await util::run_blocking([&]() noexcept { return kestrova::db::import::discover(folders); });
    co_return http::json_text(200, record::to_json_text(ImportSourcesAnswer{std::move(sources)}));
}

Task<http::Response> apply_import(const ImportContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<ImportApplyBody>(req);
    if (!body) co_return std::move(body.error());
    // A set, so an id selected twice picks its record once. Selected ids that match no record are
    // ignored.
    const std::set<std::string> selected(body->selected_ids.begin(), body->selected_ids.end());
    std::vector<DatabaseConnection> picked;
    for (auto& source : body->sources)
        for (auto& connection : source.connections)
            if (selected.contains(connection.record.id)) picked.push_back(std::move(connection.record));
    // With nothing picked, the settings are neither locked nor saved.
    if (picked.empty()) co_return http::json_text(200, record::to_json_text(ImportedAnswer{}));

    // The lock is held from collecting the saved ids until the last record is added, so no other
    // writer can take an id in between.
    auto doc = co_await ctx.settings->write();
    std::set<std::string> taken;
    for (const auto& saved : doc->databaseConnections) taken.insert(saved.id);
    // Each id must find one connection: a repeated or already saved one is replaced.
    for (auto& record : picked) {
        clear_credential_references(record);
        // With no "x" saved, two picked records "x" end as "x" and a fresh id; with "x" already
        // saved, both get fresh ids. Each id is added to the taken set at once, so later records
        // are compared with earlier ones.
        if (taken.contains(record.id)) record.id = util::uuid_v4();
        taken.insert(record.id);
        // Copied, not moved, because the picked records are also the answer and must show their
        // final ids.
        doc->databaseConnections.push_back(record);
    }
    // The copy is taken under the lock and saved after it, so other requests need not wait for the
    // save.
    auto copy = doc.copy();
    doc.unlock();
    if (auto saved = co_await persist_settings(std::move(copy)); !saved) co_return std::move(saved.error());
    co_return http::json_text(200, record::to_json_text(ImportedAnswer{std::move(picked)}));
}

}  // namespace kestrova::routes::db
