/*
 * Exercises the routes that try a connection, open its session and close it again. Trying a
 * connection, from a draft body or by saved id, leaves the manager's session count at zero.
 * Opening keeps one session under the connection's id, which a later open reuses and a DELETE
 * ends. A failed try answers with "ok":false beside the error, while open and close answer with
 * the error alone. The tests use real Postgres and MariaDB servers, an SQLite file and a listener
 * that never replies.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "db/manager.hpp"
#include "routes/db/db_routes_fixture.hpp"

namespace kestrova::routes::db {
namespace {

using nlohmann::json;

class SessionRoutes : public DbRoutes {
protected:
    // Sends no body: open and close take what they need from the path.
    test::HttpResponse send(const std::string& method, const std::string& target) {
        return client->send({method, target, {}, std::nullopt});
    }
};

// A loopback listener that completes the TCP handshake and then never speaks.
class SilentServer {
public:
    // accept is never called. After listen the kernel completes handshakes by itself and queues
    // the connections, so a client counts as connected and then waits for bytes that do not come.
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays zero, which makes bind choose a free one. getsockname then reads back the
        // chosen port, in network byte order.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 8);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~SilentServer() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

TEST_F(SessionRoutes, ADraftTestConnectsProbesAndClosesItsOwnHandle) {
    serve();
    const auto& pg = test::postgres_server();
    auto passed = post("/api/db/connections/test", server_connection("postgres", pg));
    ASSERT_EQ(passed.status, 200u) << passed.body;
    const json answer = json::parse(passed.body);
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["driver"], "postgres");
    EXPECT_TRUE(answer["serverVersion"].get<std::string>().starts_with("15."));
    EXPECT_EQ(answer["capabilities"], json({"sql", "transactions"}));
    // Parsing loses the order of the keys, so the start of the raw body is compared as well.
    EXPECT_TRUE(passed.body.starts_with(R"({"ok":true,"driver":"postgres","serverVersion":)")) << passed.body;
    EXPECT_EQ(app->state().db_manager->session_count(), 0u);

    struct Case {
        json body;
        unsigned status;
        std::string answer;
    };
    // The first draft also names an SSH tunnel, yet the error is about the missing file path. The
    // second leaves its expected answer empty because the exact refusal text is not fixed here;
    // status and "ok" are still checked.
    const std::vector<Case> cases = {
        {{{"driver", "sqlite"}, {"sshTunnel", {{"host", "x"}}}},
         400,
         R"({"ok":false,"error":"invalid input: sqlite: file_path required"})"},
        {{{"driver", "postgres"}, {"host", pg.host}, {"port", pg.port}, {"username", pg.user}, {"password", "wrong"}},
         500,
         ""},
    };
    for (const auto& c : cases) {
        auto res = post("/api/db/connections/test", c.body);
        EXPECT_EQ(res.status, c.status) << res.body;
        if (!c.answer.empty()) {
            EXPECT_EQ(res.body, c.answer);
        }
        EXPECT_EQ(json::parse(res.body)["ok"], false);
    }
    // Without a driver the body does not have the shape of a draft, which answers 422 and not the
    // 400 of a draft with bad values.
    EXPECT_EQ(post("/api/db/connections/test", {{"host", "x"}}).status, 422u);
}

TEST_F(SessionRoutes, ATestThatOutlivesItsLimitAnswers504) {
    // Set before serve(), so the limit is in place when the routes start answering. The Postgres
    // client connects to the silent listener and waits for a reply, so the limit is what ends the
    // test, and its length appears in the answer as "1s".
    ctx->test_timeout = std::chrono::seconds(1);
    serve();
    SilentServer silent;
    auto res = post("/api/db/connections/test",
                    {{"driver", "postgres"}, {"host", "127.0.0.1"}, {"port", silent.port()}, {"username", "u"}});
    EXPECT_EQ(res.status, 504u);
    EXPECT_EQ(res.body, R"({"ok":false,"error":"test timed out after 1s"})");
}

TEST_F(SessionRoutes, ASavedTestUsesTheStoredPasswordAndLeavesNoSession) {
    serve();
    const std::string id = create(server_connection("mariadb", test::mariadb_server()));
    // The request body is an empty object, so the login can succeed only with what was stored for
    // the connection, its password included.
    auto passed = post("/api/db/connections/" + id + "/test", json::object());
    ASSERT_EQ(passed.status, 200u) << passed.body;
    EXPECT_EQ(json::parse(passed.body)["driver"], "mariadb");
    EXPECT_EQ(app->state().db_manager->session_count(), 0u);
    auto unknown = post("/api/db/connections/nope/test", json::object());
    EXPECT_EQ(unknown.status, 404u);
    EXPECT_EQ(unknown.body, R"({"ok":false,"error":"connection not found"})");
}

TEST_F(SessionRoutes, OpenReusesTheSessionAndCloseNeedsTheSessionsOwnId) {
    serve();
    const std::string id = create({{"name", "lite"}, {"driver", "sqlite"}, {"filePath", test::sqlite_database_file()}});
    auto first = send("POST", "/api/db/connections/" + id + "/open");
    ASSERT_EQ(first.status, 200u) << first.body;
    const json answer = json::parse(first.body);
    // A session has no id of its own making: it goes by the id of its connection.
    EXPECT_EQ(answer["sessionId"], id);
    EXPECT_EQ(answer["driver"], "sqlite");
    EXPECT_TRUE(answer["serverVersion"].get<std::string>().starts_with("3."));
    auto session = app->state().db_manager->get_session(id);
    auto second = send("POST", "/api/db/connections/" + id + "/open");
    EXPECT_EQ(second.body, first.body);
    // Equal bodies alone could come from two sessions. The same pointer shows that the second open
    // reused the first one.
    EXPECT_EQ(app->state().db_manager->get_session(id), session);

    // The last part of the path has to equal the connection's id. Any other value answers 404 and
    // leaves the open session as it was.
    auto wrong = send("DELETE", "/api/db/connections/" + id + "/sessions/other");
    EXPECT_EQ(wrong.status, 404u);
    EXPECT_EQ(wrong.body, R"({"error":"session not found"})");
    EXPECT_NE(app->state().db_manager->get_session(id), nullptr);
    // The second round finds no session left and still answers 204, so a client may repeat the
    // close.
    for (int i = 0; i < 2; ++i) {
        auto closed = send("DELETE", "/api/db/connections/" + id + "/sessions/" + id);
        EXPECT_EQ(closed.status, 204u);
        EXPECT_EQ(app->state().db_manager->get_session(id), nullptr);
    }
    auto unknown = send("POST", "/api/db/connections/nope/open");
    EXPECT_EQ(unknown.status, 404u);
    EXPECT_EQ(unknown.body, R"({"error":"connection not found"})");
}

TEST_F(SessionRoutes, OpenAnswersARefusedLogin401AndOtherFailuresByKind) {
    serve();
    auto body = server_connection("postgres", test::postgres_server());
    body["password"] = "not-the-password";
    const std::string id = create(body);
    auto refused = send("POST", "/api/db/connections/" + id + "/open");
    // Opening answers a refused login with 401, whereas the test route above answers a wrong
    // password with 500.
    EXPECT_EQ(refused.status, 401u) << refused.body;
    EXPECT_TRUE(json::parse(refused.body)["error"].get<std::string>().starts_with("driver error: postgres connect: "));
    // The missing file path is not noticed when the connection is saved, so the refusal comes from
    // the open, with the 400 of its kind.
    const std::string lite = create({{"name", "lite"}, {"driver", "sqlite"}});
    auto invalid = send("POST", "/api/db/connections/" + lite + "/open");
    EXPECT_EQ(invalid.status, 400u);
    EXPECT_EQ(invalid.body, R"({"error":"invalid input: sqlite: file_path required"})");
}

}  // namespace
}  // namespace kestrova::routes::db
