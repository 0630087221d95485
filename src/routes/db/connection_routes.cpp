/*
 * Keeps the list of saved connections in the settings document and answers the requests that read
 * or change it. A change is made on the live document under the write lock, copied there, and
 * saved by persist_settings once the lock is released. Passwords take a separate path:
 * store_password hands them to the secret store, and the record gets the reference and whatever
 * fallback the store returned. After an update or a deletion has been saved, the new list is
 * passed on so that unused tunnels can end.
 */
#include "routes/db/connection_routes.hpp"

#include <algorithm>
#include <set>

#include "db/connection.hpp"
#include "db/connection_url.hpp"
#include "db/error.hpp"
#include "db/manager.hpp"
#include "db/secret_store.hpp"
#include "http/json_body.hpp"
#include "platform/time.hpp"
#include "record/api.hpp"
#include "routes/db/answers.hpp"
#include "routes/db/data.hpp"
#include "routes/db/requests.hpp"
#include "settings/app_settings.hpp"
#include "settings/handle.hpp"
#include "settings/store.hpp"
#include "util/uuid.hpp"

namespace kestrova::routes::db {

namespace {

using kestrova::db::DbError;
using settings::DatabaseConnection;

constexpr std::string_view not_found_text = "connection not found";

using kestrova::db::password_reference;

http::Response record_answer(unsigned status, const DatabaseConnection& record) {
    return http::json_text(status, record::to_json_text(record));
}

// A pool of no connections could never open one.
std::optional<http::Response> refuse_empty_pool(const std::optional<std::uint32_t>& max_connections) {
    // An unset value compares unequal to 0, so leaving the field out passes and just an explicit 0
    // is refused.
    if (max_connections != 0u) return std::nullopt;
    const DbError error = DbError::invalid_input("maxConnections must be at least 1");
    return http::error(error.http_status(), error.display());
}

struct StoredPassword {
    std::string reference;
    std::optional<std::string> fallback;
};

// The reference is derived from the connection id alone. A new password for the same connection
// therefore goes under the same reference, and delete_connection can rebuild it without looking at
// the record.
Task<std::expected<StoredPassword, http::Response>> store_password(const DbContext& ctx, std::string id,
                                                                   std::string password) {
    StoredPassword out{password_reference(id), std::nullopt};
    auto stored = co_await ctx.secrets->set_secret(out.reference, std::move(password));
    if (!stored) co_return std::unexpected(http::error(500, "keychain error: " + stored.error().display()));
    out.fallback = std::move(*stored);
    co_return out;
}

// Moves the fields out of the body except the password, which create_connection still needs
// afterwards. The id has to be made here, before the password is stored, because the password's
// reference is built from it.
DatabaseConnection new_record(CreateConnectionRequest& body) {
    DatabaseConnection record;
    record.id = util::uuid_v4();
    record.name = std::move(body.name);
    record.driver = body.driver;
    record.host = std::move(body.host);
    record.port = body.port;
    record.username = std::move(body.username);
    record.database = std::move(body.database);
    record.sslmode = std::move(body.sslmode);
    record.filePath = std::move(body.filePath);
    record.tags = std::move(body.tags);
    record.color = std::move(body.color);
    record.environment = std::move(body.environment);
    record.safeMode = body.safeMode;
    record.maxConnections = body.maxConnections;
    record.linkedSqlFolders = std::move(body.linkedSqlFolders);
    record.createdAt = platform::now_timestamp();
    // Copied from createdAt, not read from the clock again, so both times of a new record are
    // equal.
    record.updatedAt = record.createdAt;
    return record;
}

// For a record field of the plain type; an absent value leaves the field as it was. This template
// and the next never compete, because T must come out the same from both arguments.
template <class T>
void replace_if_given(T& field, std::optional<T>& given) {
    if (given) field = std::move(*given);
}
// For a record field of the same optional type as the request's. The given value is known to be
// present when it is moved, so this path can set or replace the field but never unset it.
template <class T>
void replace_if_given(std::optional<T>& field, std::optional<T>& given) {
    if (given) field = std::move(given);
}

// Fields without a line here, such as id, driver and createdAt, keep the values they were created
// with. The password is also left out, since update_connection has to store it before it takes the
// write lock.
void apply_update(DatabaseConnection& record, UpdateConnectionRequest& body) {
    replace_if_given(record.name, body.name);
    replace_if_given(record.host, body.host);
    replace_if_given(record.port, body.port);
    replace_if_given(record.database, body.database);
    replace_if_given(record.username, body.username);
    replace_if_given(record.sslmode, body.sslmode);
    replace_if_given(record.filePath, body.filePath);
    replace_if_given(record.tags, body.tags);
    replace_if_given(record.color, body.color);
    replace_if_given(record.environment, body.environment);
    replace_if_given(record.safeMode, body.safeMode);
    replace_if_given(record.maxConnections, body.maxConnections);
    replace_if_given(record.linkedSqlFolders, body.linkedSqlFolders);
}

// The pointer leads into the vector itself, so use it only while the settings lock is held and
// before anything is added to or removed from the list. Null means no record has the id.
DatabaseConnection* find_connection(std::vector<DatabaseConnection>& list, std::string_view id) {
    auto it = std::ranges::find(list, id, &DatabaseConnection::id);
    return it == list.end() ? nullptr : &*it;
}

void add_tunnel_references(const DatabaseConnection& record, std::set<std::string>& out) {
    if (!record.sshTunnel) return;
    if (record.sshTunnel->passwordKeychainRef) out.insert(*record.sshTunnel->passwordKeychainRef);
    if (record.sshTunnel->keyPassphraseKeychainRef) out.insert(*record.sshTunnel->keyPassphraseKeychainRef);
}

// The tunnel secrets of the removed records that no remaining record names.
std::vector<std::string> orphaned_tunnel_secrets(const std::vector<DatabaseConnection>& removed,
                                                 const std::vector<DatabaseConnection>& remaining) {
    // For example, if the removed record names the references A and B and a remaining one names B,
    // the candidates start as {A, B}, B is erased, and only A is returned.
    std::set<std::string> candidates;
    for (const auto& record : removed) add_tunnel_references(record, candidates);
    for (const auto& record : remaining) {
        std::set<std::string> used;
        add_tunnel_references(record, used);
        // A remaining record's own password counts as a use too, so a secret that serves as a
        // tunnel secret in one record and as the password in another is kept.
        if (record.passwordKeychainRef) used.insert(*record.passwordKeychainRef);
        for (const auto& reference : used) candidates.erase(reference);
    }
    return {candidates.begin(), candidates.end()};
}

}  // namespace

Task<http::Response> list_connections(const DbContext& ctx, http::Request&) {
    auto doc = co_await ctx.settings->read();
    // The list is copied so that the lock can be released before the JSON text is built.
    ConnectionList answer{doc->databaseConnections};
    doc.unlock();
    co_return http::json_text(200, record::to_json_text(answer));
}

Task<http::Response> create_connection(const DbContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<CreateConnectionRequest>(req);
    if (!body) co_return std::move(body.error());
    if (auto refused = refuse_empty_pool(body->maxConnections)) co_return std::move(*refused);
    DatabaseConnection record = new_record(*body);
    // Stored before the record joins the list, so a failing secret store leaves no new connection
    // behind, and the settings lock is not held during the call.
    if (body->password) {
        auto stored = co_await store_password(ctx, record.id, std::move(*body->password));
        if (!stored) co_return std::move(stored.error());
        record.passwordKeychainRef = std::move(stored->reference);
        record.passwordKeychainRefFallback = std::move(stored->fallback);
    }

    auto live = co_await ctx.settings->write();
    // Added as a copy, because the local record is still needed for the answer after the lock is
    // gone.
    live->databaseConnections.push_back(record);
    auto copy = live.copy();
    live.unlock();
    if (auto saved = co_await persist_settings(std::move(copy)); !saved) co_return std::move(saved.error());
    co_return record_answer(201, record);
}

Task<http::Response> parse_connection_url(const DbContext&, http::Request& req) {
    auto body = co_await http::json_body<ParseUrlRequest>(req);
    if (!body) co_return std::move(body.error());
    auto parsed = kestrova::db::parse_connection_url(body->url);
    if (!parsed) co_return http::error(400, parsed.error().text);
    co_return http::json_text(200, record::to_json_text(*parsed));
}

Task<http::Response> get_connection(const DbContext& ctx, http::Request& req) {
    const std::string id = connection_id(req);
    auto doc = co_await ctx.settings->read();
    const auto& list = doc->databaseConnections;
    // The iterator points into the locked document, so the answer has to be built while doc is
    // still held.
    auto it = std::ranges::find(list, id, &DatabaseConnection::id);
    if (it == list.end()) co_return http::error(404, not_found_text);
    co_return record_answer(200, *it);
}

namespace {

// A tunnel whose record no saved connection carries any more (edited or deleted) ends.
Task<void> evict_unused_tunnels(const DbContext& ctx, std::vector<DatabaseConnection> connections) {
    // The context may leave this function unset, and calling an empty std::function throws.
    if (!ctx.evict_tunnels) co_return;
    auto evicting = ctx.evict_tunnels(std::move(connections));
    co_await std::move(evicting);
}

}  // namespace

Task<http::Response> update_connection(const DbContext& ctx, http::Request& req) {
    const std::string id = connection_id(req);
    auto body = co_await http::json_body<UpdateConnectionRequest>(req);
    if (!body) co_return std::move(body.error());
    if (auto refused = refuse_empty_pool(body->maxConnections)) co_return std::move(*refused);

    // Looked up first, so a password for an unknown id is never stored.
    auto doc = co_await ctx.settings->read();
    const bool known = std::ranges::find(doc->databaseConnections, id, &DatabaseConnection::id) !=
                       doc->databaseConnections.end();
    // This coroutine asks for the write lock further down, which it must not do while still
    // holding the read lock.
    doc.unlock();
    if (!known) co_return http::error(404, not_found_text);
    std::optional<StoredPassword> password;
    if (body->password) {
        auto stored = co_await store_password(ctx, id, std::move(*body->password));
        if (!stored) co_return std::move(stored.error());
        password = std::move(*stored);
    }

    auto live = co_await ctx.settings->write();
    // Looked up again under the write lock: the document was unlocked while the password was being
    // stored, so the record may have moved or gone since the first check.
    DatabaseConnection* record = find_connection(live->databaseConnections, id);
    if (!record) {
        live.unlock();
        // Removed meanwhile: the secret just stored would belong to nothing.
        if (password) co_await ctx.secrets->delete_secret(password->reference);
        co_return http::error(404, not_found_text);
    }
    apply_update(*record, *body);
    if (password) {
        record->passwordKeychainRef = std::move(password->reference);
        record->passwordKeychainRefFallback = std::move(password->fallback);
    }
    record->updatedAt = platform::now_timestamp();
    auto copy = live.copy();
    // Taken under the same lock as the copy to be saved, so the tunnels are judged by the same
    // list that is written out.
    std::vector<DatabaseConnection> connections = live->databaseConnections;
    live.unlock();
    if (auto saved = co_await persist_settings(std::move(copy)); !saved) co_return std::move(saved.error());
    co_await evict_unused_tunnels(ctx, std::move(connections));

    // Read afresh, because the record pointer is of no use once the lock is released and other
    // requests may have run during the save. If the connection was deleted in that time, the
    // answer is 200 with a JSON null.
    auto doc_after = co_await ctx.settings->read();
    const auto& list = doc_after->databaseConnections;
    auto it = std::ranges::find(list, id, &DatabaseConnection::id);
    if (it == list.end()) co_return http::json_text(200, "null");
    co_return record_answer(200, *it);
}

Task<http::Response> delete_connection(const DbContext& ctx, http::Request& req) {
    const std::string id = connection_id(req);
    auto live = co_await ctx.settings->write();
    auto& list = live->databaseConnections;
    // The removed records are kept because their tunnel references decide which secrets go with
    // them. Should several records share the id, they are all taken out together.
    std::vector<DatabaseConnection> removed;
    std::erase_if(list, [&](DatabaseConnection& record) {
        if (record.id != id) return false;
        removed.push_back(std::move(record));
        return true;
    });
    if (removed.empty()) co_return http::error(404, not_found_text);
    // Worked out before unlocking, while the list holds exactly the records that remain.
    std::vector<std::string> secrets = orphaned_tunnel_secrets(removed, list);
    auto copy = live.copy();
    std::vector<DatabaseConnection> connections = list;
    live.unlock();

    std::string reason = "explicit";
    co_await ctx.manager->close_session(id, std::move(reason));
    // Built from the id and not read from the removed record, so the deletion is requested even
    // when the record names no password.
    secrets.push_back(password_reference(id));
    for (const auto& reference : secrets) co_await ctx.secrets->delete_secret(reference);
    if (auto saved = co_await persist_settings(std::move(copy)); !saved) co_return std::move(saved.error());
    co_await evict_unused_tunnels(ctx, std::move(connections));
    co_return http::empty(204);
}

}  // namespace kestrova::routes::db
