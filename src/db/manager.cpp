/*
 * Keeps the open database sessions in a map by connection id, and opens, reuses and closes them.
 * Opening is serialised per id by an async lock, while mutex_ guards the maps for short steps and
 * is not held across a co_await. A session first leaves the map and is then closed by whoever took
 * it out; those the idle sweep removes pass through the draining list, where close_all can still
 * claim them. Closing tries for the session's handle lock, so that a running statement can finish.
 */
#include "db/manager.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "db/connection.hpp"
#include "db/secret_store.hpp"
#include "util/channel.hpp"
#include "util/logger.hpp"
#include "util/with_timeout.hpp"

namespace kestrova::db {

namespace {

// The default tunnel opener: a connection without a tunnel gets an empty lease, and one that asks
// for a tunnel fails instead of being connected directly.
Task<std::expected<std::optional<TunnelLease>, DbError>> no_tunnel_support(
    const settings::DatabaseConnection& connection) {
    if (!connection.sshTunnel) co_return std::nullopt;
    co_return std::unexpected(DbError::ssh_tunnel("SSH tunnels are not available"));
}

}  // namespace

// The handle is kept twice: handle_ is given out under the lock, while engine_ lets end_session
// see the engine's kind and abandon it when that lock cannot be had.
DbSession::DbSession(std::string id, DbHandle handle, std::shared_ptr<void> tunnel, Clock::time_point opened)
    : id_(std::move(id)), handle_(handle), engine_(std::move(handle)), tunnel_(std::move(tunnel)), last_used_(opened) {}

// Waits for the current holder, without a limit. A caller must be ready for an empty handle, which
// it gets once the session is closed, and must keep the session alive, since the result points
// into it.
Task<DbSession::Handle> DbSession::lock_handle() {
    auto guard = co_await handle_lock_.lock();
    if (closed_) handle_.reset();
    co_return Handle(std::move(guard), &handle_);
}

DbSession::Clock::time_point DbSession::last_used() const {
    std::lock_guard lock(last_used_mutex_);
    return last_used_;
}

void DbSession::mark_used(Clock::time_point now) {
    std::lock_guard lock(last_used_mutex_);
    last_used_ = now;
}

DbManagerOptions default_manager_options(std::shared_ptr<const SecretStore> secrets) {
    DbManagerOptions options;
    options.open_tunnel = no_tunnel_support;
    // The lambda shares ownership of the secret store and dereferences it on each connect, so the
    // pointer must not be null.
    options.connect = [secrets](const settings::DatabaseConnection& connection,
                                std::optional<Endpoint> tunnel) -> Task<std::expected<DbHandle, DbError>> {
        settings::DatabaseConnection record = connection;
        co_return co_await connect_with_stored_password(*secrets, std::move(record), std::move(tunnel));
    };
    return options;
}

// The sessions the idle sweep unregistered whose close waits for a running
// statement. Whoever takes a session out closes it: the sweep's close once
// the statement lets go, or shutdown's before that.
struct DbManager::Draining {
    void add(std::shared_ptr<DbSession> session) {
        std::lock_guard lock(mutex);
        sessions.push_back(std::move(session));
    }
    // Matches by address. The answer is true for one caller only, as the entry is erased under the
    // same lock.
    bool take(const DbSession& session) {
        std::lock_guard lock(mutex);
        auto it = std::ranges::find_if(sessions, [&session](const auto& held) { return held.get() == &session; });
        if (it == sessions.end()) return false;
        sessions.erase(it);
        return true;
    }
    std::vector<std::shared_ptr<DbSession>> take_all() {
        std::lock_guard lock(mutex);
        return std::exchange(sessions, {});
    }

    std::mutex mutex;
    std::vector<std::shared_ptr<DbSession>> sessions;  // guarded by mutex
};

DbManager::DbManager(DbManagerOptions options)
    : options_(std::move(options)), draining_(std::make_shared<Draining>()) {}

// A destructor cannot await, so no session is closed in an orderly way here; that takes close_all
// beforehand.
DbManager::~DbManager() { shutdown_.cancel(); }

// Creates the lock on first use and leaves it in the map, so later callers for the id meet the
// same one. The shared pointer lets them await it after mutex_ is released.
std::shared_ptr<util::AsyncMutex> DbManager::open_lock(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto& entry = open_locks_[id];
    if (!entry) entry = std::make_shared<util::AsyncMutex>();
    return entry;
}

Task<std::expected<std::optional<TunnelLease>, DbError>> DbManager::connect_via_tunnel(
    const settings::DatabaseConnection& connection) const {
    co_return co_await options_.open_tunnel(connection);
}

Task<std::expected<std::shared_ptr<DbSession>, DbError>> DbManager::open_session(
    settings::DatabaseConnection connection) {
    auto lock = open_lock(connection.id);
    // A second caller for the same id waits here and then finds the first one's session, so no two
    // connections are made. Other ids are not held up.
    auto opening = co_await lock->lock();
    // Only the id is compared: an open session is returned even if the other settings passed in
    // differ from those it was opened with.
    if (auto existing = get_session(connection.id)) {
        touch_session(*existing);
        co_return existing;
    }

    auto tunnel = co_await options_.open_tunnel(connection);
    if (!tunnel) co_return std::unexpected(std::move(tunnel.error()));
    std::optional<Endpoint> local;
    // The session will own the tunnel from here on. If connecting fails, this pointer lets its
    // share go on return and nothing has been registered.
    std::shared_ptr<void> keep_tunnel;
    if (*tunnel) {
        local = (*tunnel)->local;
        keep_tunnel = std::move((*tunnel)->tunnel);
    }
    auto handle = co_await options_.connect(connection, local);
    if (!handle) co_return std::unexpected(std::move(handle.error()));

    auto session = std::make_shared<DbSession>(connection.id, std::move(*handle), std::move(keep_tunnel),
                                               options_.now());
    // Sent before the session enters the map: until then nobody can close it, so "closed" cannot
    // come ahead of "open".
    session->events_.send(DbSessionEvent{DbSessionEvent::Kind::state, "open"});
    {
        std::lock_guard map_lock(mutex_);
        sessions_[connection.id] = session;
    }
    co_return session;
}

std::shared_ptr<DbSession> DbManager::get_session(std::string_view id) const {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(std::string(id));
    return it == sessions_.end() ? nullptr : it->second;
}

void DbManager::touch_session(DbSession& session) const { session.mark_used(options_.now()); }

std::size_t DbManager::session_count() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

// The session leaves the map before the slow part. A second close of the id then returns at once,
// and a new session can be opened while the old one ends.
Task<void> DbManager::close_session(std::string id, std::string reason) {
    std::shared_ptr<DbSession> session;
    {
        std::lock_guard lock(mutex_);
        auto it = sessions_.find(id);
        if (it == sessions_.end()) co_return;
        session = std::move(it->second);
        sessions_.erase(it);
    }
    co_await end_session(std::move(session), std::move(reason));
}

// Compares the session as well as the id, so a newer session under the same id stays registered.
bool DbManager::unregister(const std::shared_ptr<DbSession>& session) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(session->id());
    if (it == sessions_.end() || it->second != session) return false;
    sessions_.erase(it);
    return true;
}

Task<void> DbManager::end_session(std::shared_ptr<DbSession> session, std::string reason) {
    // A MongoDB client's calls run in a process of its own, which ends under
    // them at once: its close waits for no statement.
    const bool waits = !std::holds_alternative<std::shared_ptr<driver::MongoClient>>(session->engine_);
    std::optional<DbSession::Handle> locked;
    if (waits) {
        auto locking = session->lock_handle();
        // Comes back empty when a statement keeps the lock longer than close_wait.
        locked = co_await util::with_timeout(std::move(locking), options_.close_wait);
    }
    if (locked) {
        co_await close_locked(*session, std::move(*locked), options_.close_wait);
    } else {
        // A statement may still hold the handle: the engine ends under it, and
        // the next holder of the lock finds no handle.
        if (waits) logging::get("kestrova::db")->warn("closing session {} while a statement still runs", session->id());
        // Set before the await, so that a caller who gets the lock while the engine is still
        // ending already finds no handle.
        session->closed_ = true;
        co_await abandon_handle(session->engine_);
    }
    session->events_.send(DbSessionEvent{DbSessionEvent::Kind::closed, reason});
}

// Takes the handle out under the lock and releases the lock before the close, which may last up to
// close_wait, so waiting callers are not held up by it. If the handle is already gone, nothing is
// closed.
Task<void> DbManager::close_locked(DbSession& session, DbSession::Handle locked, Clock::duration close_wait) {
    std::optional<DbHandle> handle = session.take_handle_locked();
    { auto done = std::move(locked); }
    if (handle) co_await close_handle(std::move(*handle), close_wait);
}

// Waits for the statement with no time limit. It uses none of the manager's members and shares
// ownership of the draining list, so it can finish after the manager is gone.
Task<void> DbManager::close_after_statement(std::shared_ptr<Draining> draining, std::shared_ptr<DbSession> session,
                                            Clock::duration close_wait) {
    auto locked = co_await session->lock_handle();
    // False means close_all claimed the session while this waited; closing it and sending its
    // event is then that caller's work.
    if (!draining->take(*session)) co_return;
    co_await close_locked(*session, std::move(locked), close_wait);
    session->events_.send(DbSessionEvent{DbSessionEvent::Kind::closed, "idle"});
}

Task<void> DbManager::close_many(std::vector<std::shared_ptr<DbSession>> sessions, std::string reason) {
    // Each close runs on its own, so one stuck behind a statement holds up no other.
    // The channel closes when the last close lets its sender go.
    auto channel = util::Channel<int>::create(util::Channel<int>::unbounded);
    auto executor = co_await asio::this_coro::executor;
    for (auto& session : sessions) {
        // Captures this, so the manager must live until the closes are done; close_many itself
        // waits for them. Each closure also holds a copy of the sender, which serves only as a
        // sign of life.
        auto close_one = [this, session = std::move(session), reason, done = channel.first]() -> Task<void> {
            co_await end_session(session, reason);
        };
        asio::co_spawn(executor, std::move(close_one), asio::detached);
    }
    { auto last = std::move(channel.first); }
    // No value is ever sent; the loop ends when the last sender is gone and the channel closes.
    while (co_await channel.second.recv()) {
    }
}

Task<void> DbManager::sweep_idle() {
    const auto now = options_.now();
    std::vector<std::shared_ptr<DbSession>> sessions;
    {
        // Copies the pointers so that the idle checks run without mutex_, which unregister takes
        // itself.
        std::lock_guard lock(mutex_);
        for (const auto& [id, session] : sessions_) sessions.push_back(session);
    }
    auto executor = co_await asio::this_coro::executor;
    for (auto& session : sessions) {
        const auto last = session->last_used();
        // A session marked used after now was read would give a negative time and counts as not
        // idle. One idle for exactly idle_timeout is kept as well.
        const auto idle = last > now ? Clock::duration::zero() : now - last;
        // A session closed or replaced since the map was read is not this pass's.
        if (idle <= options_.idle_timeout || !unregister(session)) continue;
        // Must come before the spawn: the closing coroutine gives up if it does not find the
        // session in this list, and the session would stay unclosed.
        draining_->add(session);
        asio::co_spawn(executor, close_after_statement(draining_, std::move(session), options_.close_wait),
                       asio::detached);
    }
}

Task<void> DbManager::close_all(std::string reason) {
    // Sessions the sweep left waiting are claimed too. They now get end_session's limited wait in
    // place of the sweep's unlimited one.
    std::vector<std::shared_ptr<DbSession>> sessions = draining_->take_all();
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, session] : sessions_) sessions.push_back(std::move(session));
        sessions_.clear();
    }
    co_await close_many(std::move(sessions), std::move(reason));
}

// Holds the manager only during a pass; while it sleeps the weak pointer does not keep the manager
// alive, and a manager that is gone ends the loop.
Task<void> idle_sweep(std::weak_ptr<DbManager> manager, util::CancellationToken shutdown,
                      std::chrono::steady_clock::duration period) {
    for (;;) {
        if (shutdown.is_cancelled()) co_return;
        {
            auto strong = manager.lock();
            if (!strong) co_return;
            co_await strong->sweep_idle();
        }
        // The pause is a timed wait for the shutdown: running out of time starts the next pass,
        // and a cancellation ends the loop without waiting for the rest of the period.
        auto stopped = shutdown.cancelled();
        if (co_await util::with_timeout(std::move(stopped), period)) co_return;
    }
}

}  // namespace kestrova::db
