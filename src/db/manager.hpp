#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "db/connection_options.hpp"
#include "db/error.hpp"
#include "db/handle.hpp"
#include "settings/database.hpp"
#include "util/async_mutex.hpp"
#include "util/awaitable.hpp"
#include "util/broadcast.hpp"
#include "util/cancellation_token.hpp"

// The open database sessions of the process: at most one per saved
// connection, keyed by its id. Routes that use a session mark it used; a
// session ends when a route closes it or when the idle sweep finds it unused
// for longer than the idle limit.
//
// Locking: a connection's open lock is held across its tunnel and connect and
// serialises opens of that connection only. The session map's mutex is held
// for one lookup, insert or removal, never across a wait. A session's handle
// lock is held by a route for a whole statement and by a close before it ends
// the handle. The idle sweep unregisters a stale session at once but lets a
// running statement finish, however long it takes, before it closes the
// handle. The other closes (a route's, shutdown's) wait for the handle lock
// only up to the close wait, then end the engine without it; a MongoDB
// session's waits for nothing: it ends the client's process, failing the calls
// in flight. Shutdown takes over the sweep's closes that still wait.
namespace kestrova::db {

class SecretStore;

struct DbSessionEvent {
    enum class Kind { state, closed };
    Kind kind = Kind::state;
    std::string text;  // "open"; the close reason ("explicit", "idle")
};

// The local end of a connection's SSH tunnel and what keeps the tunnel up.
struct TunnelLease {
    std::shared_ptr<void> tunnel;
    Endpoint local;
};

class DbSession {
public:
    using Clock = std::chrono::steady_clock;

    DbSession(std::string id, DbHandle handle, std::shared_ptr<void> tunnel, Clock::time_point opened);
    DbSession(const DbSession&) = delete;
    DbSession& operator=(const DbSession&) = delete;

    // The connection's id, also the session id the open route answers.
    const std::string& id() const { return id_; }

    // The handle under the handle lock; empty once a close took it out.
    class Handle {
    public:
        Handle() = default;
        explicit operator bool() const { return handle_ != nullptr && handle_->has_value(); }
        DbHandle& operator*() const { return **handle_; }

    private:
        friend class DbSession;
        Handle(util::AsyncMutex::Guard guard, std::optional<DbHandle>* handle)
            : guard_(std::move(guard)), handle_(handle) {}
        util::AsyncMutex::Guard guard_;
        std::optional<DbHandle>* handle_ = nullptr;
    };
    Task<Handle> lock_handle();

    const util::Broadcast<DbSessionEvent>& events() const { return events_; }
    Clock::time_point last_used() const;

private:
    friend class DbManager;
    void mark_used(Clock::time_point now);
    std::optional<DbHandle> take_handle_locked() { return std::exchange(handle_, std::nullopt); }

    const std::string id_;
    util::AsyncMutex handle_lock_;
    // Set by a close that could not wait: the next holder of the lock drops the handle.
    std::atomic<bool> closed_ = false;
    std::optional<DbHandle> handle_;  // guarded by handle_lock_
    // The same engine, for a close that cannot wait for the handle lock.
    const DbHandle engine_;
    util::Broadcast<DbSessionEvent> events_{256};
    const std::shared_ptr<void> tunnel_;
    mutable std::mutex last_used_mutex_;
    Clock::time_point last_used_;  // guarded by last_used_mutex_
};

struct DbManagerOptions {
    using Clock = std::chrono::steady_clock;
    // Brings up the connection's SSH tunnel: none without one.
    using TunnelOpener =
        std::function<Task<std::expected<std::optional<TunnelLease>, DbError>>(const settings::DatabaseConnection&)>;
    // Connects the engine, at the tunnel's local end when there is one.
    using Connector = std::function<Task<std::expected<DbHandle, DbError>>(const settings::DatabaseConnection&,
                                                                           std::optional<Endpoint>)>;

    Clock::duration idle_timeout = std::chrono::seconds(1800);
    // How long a close waits for a running statement before it ends the engine anyway.
    Clock::duration close_wait = std::chrono::seconds(30);
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    TunnelOpener open_tunnel;
    Connector connect;
};

// The engine connect with the password from `secrets`, and a tunnel opener
// that refuses connections with an SSH tunnel until one is supplied.
DbManagerOptions default_manager_options(std::shared_ptr<const SecretStore> secrets);

class DbManager {
public:
    using Clock = std::chrono::steady_clock;

    explicit DbManager(DbManagerOptions options);
    // Fires the shutdown signal, which ends the idle sweep.
    ~DbManager();
    DbManager(const DbManager&) = delete;
    DbManager& operator=(const DbManager&) = delete;

    // The registered session of the connection (marked used), else a new one.
    Task<std::expected<std::shared_ptr<DbSession>, DbError>> open_session(settings::DatabaseConnection connection);
    // The connection's SSH tunnel, brought up or shared; none without one.
    Task<std::expected<std::optional<TunnelLease>, DbError>> connect_via_tunnel(
        const settings::DatabaseConnection& connection) const;
    // The registered session, not marked used.
    std::shared_ptr<DbSession> get_session(std::string_view id) const;
    void touch_session(DbSession& session) const;
    // Unregisters the session and ends its engine; nothing when none is open.
    Task<void> close_session(std::string id, std::string reason);

    // One pass of the idle sweep: unregisters the sessions unused for longer
    // than the idle limit and starts their closes, each on its own on this
    // task's executor. A close runs once no statement holds the session's
    // handle; the pass does not wait for it.
    Task<void> sweep_idle();
    // Closes every session (at shutdown), each with the bounded close wait,
    // and those whose sweep close still waits for a statement.
    Task<void> close_all(std::string reason);

    const util::CancellationToken& shutdown_signal() const { return shutdown_; }
    std::size_t session_count() const;

private:
    struct Draining;

    std::shared_ptr<util::AsyncMutex> open_lock(const std::string& id);
    // Takes the session out of the map while it is the one registered under its id.
    bool unregister(const std::shared_ptr<DbSession>& session);
    Task<void> close_many(std::vector<std::shared_ptr<DbSession>> sessions, std::string reason);
    Task<void> end_session(std::shared_ptr<DbSession> session, std::string reason);
    // Takes the handle out under the lock `locked` holds, lets the lock go, then ends the engine.
    static Task<void> close_locked(DbSession& session, DbSession::Handle locked, Clock::duration close_wait);
    static Task<void> close_after_statement(std::shared_ptr<Draining> draining, std::shared_ptr<DbSession> session,
                                            Clock::duration close_wait);

    DbManagerOptions options_;
    util::CancellationToken shutdown_;
    const std::shared_ptr<Draining> draining_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<DbSession>> sessions_;           // guarded by mutex_
    std::unordered_map<std::string, std::shared_ptr<util::AsyncMutex>> open_locks_;  // guarded by mutex_
};

// Runs a sweep pass now and then every `period` until the manager is gone or
// its shutdown signal fires; it never keeps the manager alive.
Task<void> idle_sweep(std::weak_ptr<DbManager> manager, util::CancellationToken shutdown,
                      std::chrono::steady_clock::duration period);

}  // namespace kestrova::db
