#include <atomic>
#include <chrono>
#include <functional>
#include <future>

#include "db/connection.hpp"
#include "db/manager.hpp"
#include "db/query/run_query.hpp"
#include "routes/db/db_routes_fixture.hpp"
#include "support/db_fake_mongo.hpp"
#include "support/eventually.hpp"
#include "support/io_threads.hpp"
#include "support/process_probe.hpp"

namespace kestrova::routes::db {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A statement the test holds on its server until it lets it go.
struct HeldStatement {
    std::string text;
    std::function<bool()> running;  // the server runs it now
    std::function<void()> release;
};

// The database routes over a manager whose clock the test moves. Its close
// wait is short: the sweep's close must not end an engine after it.
class IdleSweep : public DbRoutes {
protected:
    IdleSweep() {
        auto options = kestrova::db::default_manager_options(app->state().secret_store);
        options.now = [this] { return now.load(); };
        options.close_wait = 1ms;
        manager = std::make_shared<kestrova::db::DbManager>(std::move(options));
        ctx->manager = manager;
        serve();
    }

    // A statement still running when the sweep finds its session stale
    // answers with its result. Meanwhile the session is gone from the
    // registry and an open connects anew; once the statement is over its
    // handle is closed.
    void expect_answered_across_a_sweep(const std::string& id, const HeldStatement& statement, const json& rows) {
        const auto swept = manager->get_session(id);
        ASSERT_NE(swept, nullptr);
        auto events = swept->events().subscribe();
        auto answer = std::async(std::launch::async, [this, &id, &statement] {
            test::HttpClient own(server->port());
            return own.send(test::json_request("POST", "/api/db/connections/" + id + "/query",
                                               json{{"sql", statement.text}}.dump()));
        });
        ASSERT_TRUE(test::eventually(statement.running));

        now = now.load() + 1h;
        test::spawn_future(io.executor(), [this] { return manager->sweep_idle(); }).get();
        EXPECT_EQ(manager->get_session(id), nullptr);
        open(id);
        const auto reopened = manager->get_session(id);
        EXPECT_NE(reopened, nullptr);
        EXPECT_NE(reopened, swept);
        EXPECT_FALSE(events.try_recv());

        statement.release();
        ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
        const auto answered = answer.get();
        ASSERT_EQ(answered.status, 200u) << answered.body;
        EXPECT_EQ(json::parse(answered.body)["resultSets"][0]["rows"], rows) << answered.body;
        std::expected<kestrova::db::DbSessionEvent, util::RecvError> closed;
        ASSERT_TRUE(test::eventually([&] { return (closed = events.try_recv()).has_value(); }));
        EXPECT_EQ(closed->text, "idle");
        EXPECT_FALSE(test::run_task([&] { return swept->lock_handle(); }));
        EXPECT_EQ(manager->get_session(id), reopened);
    }

    std::atomic<Clock::time_point> now{Clock::now()};
    std::shared_ptr<kestrova::db::DbManager> manager;
    test::IoThreads io{2};
};

// The first cell of a statement the test runs on its own connection.
json first_cell(const kestrova::db::DbHandle& handle, std::string_view text) {
    const kestrova::db::query::sql::Params none;
    auto ran = test::run_task([&] { return kestrova::db::query::run_query(handle, std::nullopt, text, none, {}, {}); });
    if (!ran || ran->empty() || ran->front().rows.empty()) return nullptr;
    return json(ran->front().rows[0][0]);
}

// The statement waits for an advisory lock that a statement of the test's own
// holds until the test cancels it.
TEST_F(IdleSweep, APostgresStatementFinishesBeforeItsHandleCloses) {
    const auto& server = test::postgres_server();
    auto gate = test::run_task([&] {
        return kestrova::db::connect(test::server_record(settings::DbDriver::postgres, server, "gate"), server.password,
                                     std::nullopt);
    });
    ASSERT_TRUE(gate) << gate.error().display();
    util::CancellationToken open_gate;
    auto holding = std::async(std::launch::async, [&] {
        const kestrova::db::query::sql::Params none;
        return test::run_task([&] {
            return kestrova::db::query::run_query(
                *gate, std::nullopt, "SELECT pg_advisory_xact_lock(4242), pg_sleep(60)", none, open_gate, {});
        });
    });
    auto advisory_locks = [&](std::string_view granted) {
        return first_cell(*gate,
                          "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND " + std::string(granted));
    };
    ASSERT_TRUE(test::eventually([&] { return advisory_locks("granted") == json(1); }));

    const std::string id = open(create(server_connection("postgres", test::postgres_server())));
    const HeldStatement waits_for_gate{
        "SELECT 42 AS answer FROM (SELECT pg_advisory_xact_lock(4242)) AS gate",
        [&] { return advisory_locks("NOT granted") == json(1); },
        [&] { open_gate.cancel(); },
    };
    expect_answered_across_a_sweep(id, waits_for_gate, json::parse("[[42]]"));
    holding.wait();
}

// The fake server holds the find; the swept session's client process ends
// only after it answered.
TEST_F(IdleSweep, AMongoFindFinishesBeforeItsClientProcessEnds) {
    test::FakeMongoServer mongo;
    mongo.put("kdb", "c", {R"({"n": 1})"});
    const std::string id = open(create(
        {{"name", "docs"}, {"driver", "mongo"}, {"host", "127.0.0.1"}, {"port", mongo.port()}, {"database", "kdb"}}));
    const auto processes = test::children_running("kestrova-mongo-host");
    ASSERT_EQ(processes.size(), 1u);
    mongo.answer_find_with(test::FakeMongoServer::FindReply::held);
    const HeldStatement held_find{
        "db.c.find({})",
        [&] { return std::ranges::count(mongo.commands(), std::string("find")) == 1; },
        [&] { mongo.release_held_finds(); },
    };
    expect_answered_across_a_sweep(id, held_find, json::parse("[[1]]"));
    EXPECT_TRUE(test::eventually([&] { return test::process_gone(processes.front()); }));
    EXPECT_EQ(test::children_running("kestrova-mongo-host").size(), 1u);
}

}  // namespace
}  // namespace kestrova::routes::db
