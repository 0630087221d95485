/*
 * Checks that backup jobs for a connection behind SSH go through a tunnel, using only the job
 * routes on a small server. The fixture saves a connection with an unreachable host and supplies a
 * tunnel opener that hands out the address of the PostgreSQL test server, or an error if the test
 * set one. Each test runs one backup over HTTP, follows its socket and inspects the last frame.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/secret_store.hpp"
#include "platform/run_captured.hpp"
#include "routes/db/jobs_routes.hpp"
#include "settings/app_settings.hpp"
#include "settings/handle.hpp"
#include "support/db_servers.hpp"
#include "support/fake_credential_store.hpp"
#include "support/http_client.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "support/ws_client.hpp"

namespace kestrova::routes::db {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// The job routes alone, with a tunnel opener of the test's own.
class TunnelledJobs : public testing::Test {
protected:
    TunnelledJobs() {
        // The secret store below is given this file as a key source, so it is written first.
        test::write_file(dir / "machine-id", "0123456789abcdef0123456789abcdef\n");
        const auto& s = test::postgres_server();
        settings::DatabaseConnection c;
        c.id = "tunnelled";
        c.name = "Behind SSH";
        c.driver = settings::DbDriver::postgres;
        // Not reachable itself: only the tunnel leads to the server.
        c.host = "db.internal.invalid";
        c.port = 5432;
        c.username = s.user;
        c.database = s.database;
        c.passwordKeychainRef = "db:tunnelled";
        c.sshTunnel = settings::DatabaseSshTunnel{};
        c.sshTunnel->host = "jump.invalid";
        c.sshTunnel->user = "me";
        // The key has to equal the connection's passwordKeychainRef, or the job would not find the
        // password.
        store.put("db:tunnelled", s.password);
        auto document = settings::default_settings();
        document.databaseConnections.push_back(c);

        auto ctx = std::make_shared<DbJobsContext>();
        ctx->settings = std::make_shared<settings::SettingsHandle>(std::move(document), dir / "settings.json");
        ctx->jobs = std::make_shared<kestrova::db::jobs::JobRegistry>();
        ctx->engine.secrets = std::make_shared<kestrova::db::SecretStore>(
            store.seam(), kestrova::db::fallback::KeySources{dir / "secret-store.key", {dir / "machine-id"}});
        // The opener reads the fixture's members when a job calls it, so a test can still set
        // tunnel_error after construction. It captures this, so the fixture must outlive every
        // job.
        ctx->open_tunnel = [this](const settings::DatabaseConnection& connection)
            -> Task<std::expected<std::optional<kestrova::db::TunnelLease>, kestrova::db::DbError>> {
            opened_for = connection.id;
            if (tunnel_error) co_return std::unexpected(*tunnel_error);
            const auto& server = test::postgres_server();
            // No tunnel is really opened: the shared int merely fills the lease's owner slot, and
            // the local end is the test server's own address.
            co_return kestrova::db::TunnelLease{std::make_shared<int>(0), {server.host, server.port}};
        };
        ctx->backups_dir = dir / "backups";
        ctx->restores_dir = dir / "restores";
        http::Router r;
        add_db_backup_routes(r, ctx);
        add_db_job_routes(r, ctx);
        server = std::make_unique<test::TestServer>(std::move(r).handler());
    }

    // Returns the job's last frame, or null if none came. The 202 is expected even when the tunnel
    // will fail, since that shows in the job and not in the POST's answer.
    json run_backup_job() {
        test::HttpClient client(server->port());
        auto r = client.send(test::json_request("POST", "/api/db/connections/tunnelled/backup", "{}"));
        EXPECT_EQ(r.status, 202u) << r.body;
        auto id = json::parse(r.body).value("jobId", "");
        test::WsClient ws(server->port(), "/api/db/jobs/" + id + "/ws");
        json last;
        while (auto frame = ws.read(60s)) last = json::parse(*frame);
        return last;
    }

    test::TempDir dir;
    test::FakeCredentialStore store;
    std::string opened_for;
    std::optional<kestrova::db::DbError> tunnel_error;
    // Declared last and so destroyed first, while the members used by the opener still exist.
    std::unique_ptr<test::TestServer> server;
};

TEST_F(TunnelledJobs, BackupsDialTheTunnelsLocalEnd) {
    auto last = run_backup_job();
    // The saved host ends in ".invalid", which is reserved and does not resolve, so success means
    // that the lease's address was dialled.
    EXPECT_EQ(last["status"], "succeeded") << last.dump();
    EXPECT_EQ(opened_for, "tunnelled");
    // file_size throws if the file is missing, so this covers both its existence and its content.
    EXPECT_GT(fs::file_size(last["outputPath"].get<std::string>()), 0u);
}

TEST_F(TunnelledJobs, ATunnelThatDoesNotOpenFailsTheJob) {
    // Has to be set before the job starts, as the opener checks it on each call.
    tunnel_error = kestrova::db::DbError::ssh_tunnel("connect failed: no route");
    auto last = run_backup_job();
    EXPECT_EQ(last["status"], "failed");
    // The job's error is the tunnel's own message behind a prefix naming the kind of failure.
    EXPECT_EQ(last["error"], "ssh tunnel error: connect failed: no route");
}

}  // namespace
}  // namespace kestrova::routes::db
