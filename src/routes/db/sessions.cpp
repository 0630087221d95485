/*
 * Tests connections and opens and closes their sessions. A test, of a draft or of a saved
 * connection, connects, asks for the server version and closes again; it runs as a unit of its own
 * so that the answer can come at the time limit. Opening leaves the new session with the manager
 * and adds the version if the server tells it. Failures become HTTP statuses here, by different
 * rules for testing and for opening.
 */
#include "routes/db/sessions.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "db/connection.hpp"
#include "db/connection_url.hpp"
#include "db/manager.hpp"
#include "db/secret_store.hpp"
#include "http/json_body.hpp"
#include "record/api.hpp"
#include "routes/db/answers.hpp"
#include "settings/app_settings.hpp"
#include "settings/handle.hpp"
#include "util/oneshot.hpp"
#include "util/unicode_text.hpp"
#include "util/with_timeout.hpp"

namespace kestrova::routes::db {

namespace {

using kestrova::db::DbError;
using kestrova::db::DbHandle;
using kestrova::db::ServerVersion;
using settings::DatabaseConnection;
using Probe = std::expected<ServerVersion, DbError>;

constexpr std::string_view not_found_text = "connection not found";

Task<std::optional<DatabaseConnection>> saved_connection(const DbContext& ctx, const std::string& id) {
    auto doc = co_await ctx.settings->read();
    const auto& list = doc->databaseConnections;
    auto it = std::ranges::find(list, id, &DatabaseConnection::id);
    if (it == list.end()) co_return std::nullopt;
    // Returns a copy, so the caller can move the record onward without touching the settings, and
    // their read access ends here.
    co_return *it;
}

// The version probe on a handle that is closed afterwards, whatever the probe gave.
Task<Probe> probe_and_close(DbHandle handle) {
    auto version = co_await kestrova::db::server_version(handle);
    // The result is kept first and the handle closed on both outcomes; returning early on a failed
    // probe would leave the connection open.
    co_await kestrova::db::close_handle(std::move(handle));
    co_return version;
}

Task<Probe> test_draft_unit(DatabaseConnection record, std::optional<std::string> password) {
    // A draft connects straight to its host: the last argument, the local end of a tunnel, is left
    // empty.
    auto handle = co_await kestrova::db::connect(std::move(record), std::move(password), std::nullopt);
    if (!handle) co_return std::unexpected(std::move(handle.error()));
    co_return co_await probe_and_close(std::move(*handle));
}

// Takes its arguments by value because it may go on after the request has been answered at the
// time limit, when references into that request would no longer be valid.
Task<Probe> test_saved_unit(std::shared_ptr<kestrova::db::DbManager> manager,
                            std::shared_ptr<const kestrova::db::SecretStore> secrets, DatabaseConnection record) {
    // The result has two levels: an error when the tunnel failed, and an empty value when the
    // record uses none. The tunnel stays in this frame until the probe has ended and the handle is
    // closed.
    auto tunnel = co_await manager->connect_via_tunnel(record);
    if (!tunnel) co_return std::unexpected(std::move(tunnel.error()));
    std::optional<kestrova::db::Endpoint> local;
    if (*tunnel) local = (*tunnel)->local;
    auto handle = co_await kestrova::db::connect_with_stored_password(*secrets, std::move(record), local);
    if (!handle) co_return std::unexpected(std::move(handle.error()));
    co_return co_await probe_and_close(std::move(*handle));
}

Task<void> send_outcome(Task<Probe> unit, util::OneShot<Probe>::Sender sender) {
    sender.send(co_await std::move(unit));
}

// The unit runs on its own, so a limit that passes answers at once even while
// a client library call blocks; the late unit still ends its handle itself.
Task<std::optional<Probe>> within(Task<Probe> unit, std::chrono::steady_clock::duration limit) {
    auto slot = util::OneShot<Probe>::create();
    auto receiver = std::move(slot.second);
    // The unit is started on the executor of the current request and detached, so nobody waits for
    // it except through the slot.
    auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(executor, send_outcome(std::move(unit), std::move(slot.first)), asio::detached);
    auto waiting = receiver.wait();
    auto waited = co_await util::with_timeout(std::move(waiting), limit);
    // A limit that passed and a slot that ended without a value both give nullopt, which the
    // caller reports as a timeout. A failed probe is a value and is passed on with its error.
    if (!waited || !*waited) co_return std::nullopt;
    co_return std::move(**waited);
}

http::Response test_failed(unsigned status, std::string_view text) {
    return http::json_text(status, record::to_json_text(ConnectionTestFailed{false, std::string(text)}));
}

http::Response test_answer(const std::optional<Probe>& outcome, settings::DbDriver driver,
                           std::chrono::steady_clock::duration limit) {
    if (!outcome) {
        // Whole seconds, cut off rather than rounded: a limit of 15 s gives "test timed out after
        // 15s", and 1500 ms would read "1s".
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
        return test_failed(504, "test timed out after " + std::to_string(seconds) + "s");
    }
    // Two levels again: the optional says whether the unit finished in time, the expected inside
    // it whether the probe succeeded.
    if (!*outcome) return test_failed(outcome->error().http_status(), outcome->error().display());
    ConnectionTestPassed passed{true, driver, (*outcome)->version, (*outcome)->capabilities};
    return http::json_text(200, record::to_json_text(passed));
}

// Opening answers a refused login 401 and a failed tunnel 502.
unsigned open_status(const DbError& error) {
    if (error.kind == DbError::Kind::ssh_tunnel) return 502;
    if (error.kind == DbError::Kind::driver) {
        // Drivers report a refused login only in their text, so it is searched for key words in
        // lower case: "Password authentication failed" gives 401. A driver error without any of
        // these words keeps its usual status.
        const std::string lower = text::to_lower(error.text);
        for (std::string_view word : {"auth", "password", "permission denied"})
            if (lower.find(word) != std::string::npos) return 401;
    }
    return static_cast<unsigned>(error.http_status());
}

DatabaseConnection draft_record(const kestrova::db::ConnectionDraft& body) {
    // Members not set here, such as the id, keep their defaults. The password is not part of the
    // record and goes to the test separately.
    DatabaseConnection record;
    record.driver = body.driver;
    record.host = body.host;
    record.port = body.port;
    record.username = body.username;
    record.database = body.database;
    record.sslmode = body.sslmode;
    record.filePath = body.filePath;
    record.safeMode = body.safeMode;
    record.maxConnections = body.maxConnections;
    return record;
}

}  // namespace

Task<http::Response> test_connection_draft(const DbContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<kestrova::db::ConnectionDraft>(req);
    if (!body) co_return std::move(body.error());
    // The unit gets copies, since the body is still needed for the driver after the wait.
    auto unit = test_draft_unit(draft_record(*body), body->password);
    auto outcome = co_await within(std::move(unit), ctx.test_timeout);
    co_return test_answer(outcome, body->driver, ctx.test_timeout);
}

Task<http::Response> test_saved_connection(const DbContext& ctx, http::Request& req) {
    auto record = co_await saved_connection(ctx, connection_id(req));
    // Uses the form of a failed test, so a client of this route reads one shape for an unknown
    // connection and for a failed probe; opening uses the general error form.
    if (!record) co_return test_failed(404, not_found_text);
    // Read before the record is moved into the unit, as the answer needs it afterwards.
    const auto driver = record->driver;
    auto unit = test_saved_unit(ctx.manager, ctx.secrets, std::move(*record));
    auto outcome = co_await within(std::move(unit), ctx.test_timeout);
    co_return test_answer(outcome, driver, ctx.test_timeout);
}

Task<http::Response> open_connection_session(const DbContext& ctx, http::Request& req) {
    auto record = co_await saved_connection(ctx, connection_id(req));
    if (!record) co_return http::error(404, not_found_text);
    const auto driver = record->driver;
    auto session = co_await ctx.manager->open_session(std::move(*record));
    if (!session) co_return http::error(open_status(session.error()), session.error().display());
    // Stays empty when the probe fails or the handle is already gone. The session is open by then,
    // so the request still succeeds without a version.
    std::optional<std::string> version;
    {
        auto handle = co_await (*session)->lock_handle();
        if (handle) {
            // The probe gets a copy; moving out of the locked handle would take the engine away
            // from the session that was just opened.
            DbHandle engine = *handle;
            auto probed = co_await kestrova::db::server_version(std::move(engine));
            if (probed) version = std::move(probed->version);
        }
    }
    SessionOpenedAnswer opened{(*session)->id(), driver, std::move(version)};
    co_return http::json_text(200, record::to_json_text(opened));
}

Task<http::Response> close_connection_session(const DbContext& ctx, http::Request& req) {
    std::string id = connection_id(req);
    // A session is addressed by its connection's id, so both path parts must be equal. Anything
    // else names no session of this connection.
    if (req.param("sid").value_or("") != id) co_return http::error(404, "session not found");
    std::string reason = "explicit";
    // What closing reports is not looked at: with matching ids the answer is 204.
    co_await ctx.manager->close_session(std::move(id), std::move(reason));
    co_return http::empty(204);
}

}  // namespace kestrova::routes::db
