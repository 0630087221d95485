#include "db/manager.hpp"

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "db/connection.hpp"
#include "db/query/run_query.hpp"
#include "support/db_servers.hpp"
#include "support/eventually.hpp"
#include "support/io_threads.hpp"

namespace kestrova::db {
namespace {

using namespace std::chrono_literals;
using settings::DatabaseConnection;
using Clock = std::chrono::steady_clock;

DatabaseConnection sqlite_connection(std::string id) {
    DatabaseConnection record;
    record.id = std::move(id);
    record.driver = settings::DbDriver::sqlite;
    record.filePath = test::sqlite_database_file().string();
    return record;
}

// A manager whose connects open the test SQLite file (slowly, on request), whose
// clock the test moves, and which counts connects and tunnels.
class Manager : public testing::Test {
protected:
    Manager() { make(); }

    void make() {
        DbManagerOptions options;
        options.now = [this] { return now.load(); };
        options.close_wait = close_wait;
        options.open_tunnel =
            [this](const DatabaseConnection& c) -> Task<std::expected<std::optional<TunnelLease>, DbError>> {
            if (!c.sshTunnel) co_return std::nullopt;
            ++tunnels;
            co_return TunnelLease{tunnel_keepalive, Endpoint{"127.0.0.1", 54000}};
        };
        options.connect = [this](const DatabaseConnection& c,
                                 std::optional<Endpoint> local) -> Task<std::expected<DbHandle, DbError>> {
            ++connects;
            last_endpoint = local;
            if (fail_next.exchange(false)) co_return std::unexpected(DbError::driver("sqlite connect: refused"));
            auto executor = co_await asio::this_coro::executor;
            asio::steady_timer pause(executor, connect_delay);
            co_await pause.async_wait(asio::use_awaitable);
            DatabaseConnection record = c;
            co_return co_await connect(std::move(record), std::nullopt, std::nullopt);
        };
        manager = std::make_shared<DbManager>(std::move(options));
    }

    std::shared_ptr<DbSession> open(const std::string& id) {
        auto opened = test::run_task([&]() { return manager->open_session(sqlite_connection(id)); });
        EXPECT_TRUE(opened) << opened.error().display();
        return opened ? *opened : nullptr;
    }
    void close(const std::string& id, const std::string& reason = "explicit") {
        test::run_task([&]() { return manager->close_session(id, reason); });
    }
    void sweep() {
        test::run_task([&]() { return manager->sweep_idle(); });
    }

    std::atomic<Clock::time_point> now{Clock::time_point(10'000s)};
    Clock::duration close_wait = 200ms;
    std::atomic<int> connects = 0;
    std::atomic<int> tunnels = 0;
    std::atomic<bool> fail_next = false;
    std::optional<Endpoint> last_endpoint;
    Clock::duration connect_delay = 0ms;
    std::shared_ptr<int> tunnel_keepalive = std::make_shared<int>(0);
    std::shared_ptr<DbManager> manager;
};

TEST_F(Manager, TwentyConcurrentOpensGiveOneSession) {
    connect_delay = 50ms;
    make();
    test::IoThreads io(4);
    std::vector<std::future<std::expected<std::shared_ptr<DbSession>, DbError>>> opens;
    for (int i = 0; i < 20; ++i)
        opens.push_back(
            test::spawn_future(io.executor(), [this] { return manager->open_session(sqlite_connection("c1")); }));
    std::set<DbSession*> sessions;
    for (auto& f : opens) {
        auto session = f.get();
        ASSERT_TRUE(session) << session.error().display();
        sessions.insert(session->get());
    }
    EXPECT_EQ(sessions.size(), 1u);
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(manager->session_count(), 1u);
}

TEST_F(Manager, ASecondOpenReusesAndTouchesTheSession) {
    auto first = open("c1");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id(), "c1");
    EXPECT_EQ(first->last_used(), now.load());
    now = now.load() + 60s;
    auto second = open("c1");
    EXPECT_EQ(second, first);
    EXPECT_EQ(second->last_used(), now.load());
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(manager->get_session("c1"), first);
    EXPECT_EQ(manager->get_session("other"), nullptr);
}

TEST_F(Manager, AFailedOpenLeavesNoSessionAndTheNextOneConnectsAgain) {
    fail_next = true;
    auto failed = test::run_task([&]() { return manager->open_session(sqlite_connection("c1")); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "driver error: sqlite connect: refused");
    EXPECT_EQ(manager->session_count(), 0u);
    EXPECT_TRUE(open("c1"));
    EXPECT_EQ(connects, 2);
}

TEST_F(Manager, CloseTakesTheHandleOutAndTellsTheReason) {
    auto session = open("c1");
    auto events = session->events().subscribe();
    close("unknown");
    close("c1", "explicit");
    close("c1", "explicit");
    EXPECT_EQ(manager->session_count(), 0u);
    auto handle = test::run_task([&]() { return session->lock_handle(); });
    EXPECT_FALSE(handle);
    auto event = events.try_recv();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->kind, DbSessionEvent::Kind::closed);
    EXPECT_EQ(event->text, "explicit");
    EXPECT_FALSE(events.try_recv());  // the second close found nothing

    // A later open connects anew under the same id.
    auto again = open("c1");
    EXPECT_NE(again, session);
    EXPECT_EQ(connects, 2);
}

TEST_F(Manager, TheSweepClosesOnlySessionsIdleLongerThanTheLimit) {
    const auto start = now.load();
    auto exact = open("exact");
    auto stale = open("stale");
    auto busy = open("busy");
    auto exact_events = exact->events().subscribe();
    auto stale_events = stale->events().subscribe();
    now = start + 1ns;
    manager->touch_session(*stale);
    now = start + 1800s;
    manager->touch_session(*busy);

    // Exactly the limit is not stale.
    sweep();
    EXPECT_EQ(manager->session_count(), 3u);
    now = start + 1800s + 1ns;
    sweep();
    EXPECT_EQ(manager->get_session("exact"), nullptr);
    EXPECT_EQ(manager->get_session("stale"), stale);
    EXPECT_EQ(exact_events.try_recv()->text, "idle");
    now = start + 1800s + 2ns;
    sweep();
    EXPECT_EQ(manager->get_session("stale"), nullptr);
    EXPECT_EQ(stale_events.try_recv()->text, "idle");
    EXPECT_EQ(manager->get_session("busy"), busy);
}

// Whether the engine under `handle` still runs a statement.
bool serves(const DbHandle& handle) {
    const query::sql::Params none;
    auto ran = test::run_task([&]() { return query::run_query(handle, std::nullopt, "SELECT 1", none, {}, {}); });
    return ran.has_value();
}

// The next event of the session, waited for.
DbSessionEvent next_event(util::Broadcast<DbSessionEvent>::Receiver& events) {
    std::expected<DbSessionEvent, util::RecvError> event;
    EXPECT_TRUE(test::eventually([&] { return (event = events.try_recv()).has_value(); }));
    return event.value_or(DbSessionEvent{});
}

// A statement still running when the sweep finds its session stale keeps its
// engine, however long past the close wait it runs: the sweep unregisters the
// session at once (an open meanwhile connects anew) and closes the handle once
// the statement lets go. The pass waits for neither, nor holds up the other close.
TEST_F(Manager, TheSweepLetsARunningStatementFinishThenClosesItsHandle) {
    close_wait = 1ms;
    make();
    auto running = open("running");
    auto idle = open("idle");
    auto running_events = running->events().subscribe();
    auto idle_events = idle->events().subscribe();
    now = now.load() + 3600s;
    auto statement = test::run_task([&]() { return running->lock_handle(); });
    ASSERT_TRUE(statement);

    test::IoThreads io(2);
    test::spawn_future(io.executor(), [this] { return manager->sweep_idle(); }).get();
    EXPECT_EQ(manager->session_count(), 0u);
    EXPECT_EQ(next_event(idle_events).text, "idle");
    EXPECT_FALSE(test::run_task([&]() { return idle->lock_handle(); }));
    // Long past the close wait, the statement's engine still serves it.
    std::this_thread::sleep_for(50 * close_wait);
    EXPECT_TRUE(serves(*statement));
    EXPECT_FALSE(running_events.try_recv());
    auto reopened = open("running");
    EXPECT_NE(reopened, running);
    EXPECT_EQ(connects, 3);

    { auto done = std::move(statement); }
    EXPECT_EQ(next_event(running_events).text, "idle");
    EXPECT_FALSE(test::run_task([&]() { return running->lock_handle(); }));
    EXPECT_EQ(manager->get_session("running"), reopened);
    EXPECT_TRUE(test::run_task([&]() { return reopened->lock_handle(); }));
}

// At shutdown a sweep close still waiting for its statement is closed as
// every session is then, within the close wait; the sweep's own close then
// finds nothing left to do.
TEST_F(Manager, ShutdownTakesOverASweepCloseThatWaitsForAStatement) {
    close_wait = 1ms;
    make();
    auto running = open("running");
    auto events = running->events().subscribe();
    now = now.load() + 3600s;
    auto statement = test::run_task([&]() { return running->lock_handle(); });
    ASSERT_TRUE(statement);
    test::IoThreads io(2);
    test::spawn_future(io.executor(), [this] { return manager->sweep_idle(); }).get();

    test::spawn_future(io.executor(), [this] { return manager->close_all("shutdown"); }).get();
    EXPECT_EQ(next_event(events).text, "shutdown");
    EXPECT_FALSE(serves(*statement));
    { auto done = std::move(statement); }
    // Once this lock is had, the sweep's close queued before it has had its turn.
    EXPECT_FALSE(test::run_task([&]() { return running->lock_handle(); }));
    EXPECT_FALSE(events.try_recv());
}

TEST_F(Manager, TheSweepTaskRunsAtOnceAndEndsWithTheManager) {
    auto session = open("c1");
    now = now.load() + 3600s;
    test::IoThreads io(2);
    auto sweeping = test::spawn_future(io.executor(),
                                       [weak = std::weak_ptr<DbManager>(manager), signal = manager->shutdown_signal()] {
        return idle_sweep(weak, signal, std::chrono::hours(1));
    });
    EXPECT_TRUE(test::eventually([&] { return manager->session_count() == 0; }));
    manager.reset();
    EXPECT_EQ(sweeping.wait_for(60s), std::future_status::ready);
}

TEST_F(Manager, TunnelsCarryTheConnectionAndLiveAsLongAsTheSession) {
    auto record = sqlite_connection("tunnelled");
    record.sshTunnel = settings::DatabaseSshTunnel{};
    auto session = test::run_task([&]() { return manager->open_session(record); });
    ASSERT_TRUE(session);
    EXPECT_EQ(tunnels, 1);
    ASSERT_TRUE(last_endpoint);
    EXPECT_EQ(last_endpoint->port, 54000);
    EXPECT_EQ(tunnel_keepalive.use_count(), 2);
    close("tunnelled");
    session->reset();
    EXPECT_EQ(tunnel_keepalive.use_count(), 1);

    // Without an opener that can, a tunnelled connection is refused as a tunnel error.
    auto plain = std::make_shared<DbManager>(default_manager_options(nullptr));
    auto refused = test::run_task([&]() { return plain->open_session(record); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "ssh tunnel error: SSH tunnels are not available");
    EXPECT_EQ(refused.error().http_status(), 500);
}

TEST_F(Manager, CloseAllEndsEverySession) {
    open("a");
    open("b");
    test::run_task([&]() { return manager->close_all("shutdown"); });
    EXPECT_EQ(manager->session_count(), 0u);
}

}  // namespace
}  // namespace kestrova::db
