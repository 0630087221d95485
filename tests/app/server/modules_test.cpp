#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/db_servers.hpp"
#include "support/http_client.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"
#include "text_count.hpp"

namespace kestrova::test {
namespace {

using nlohmann::json;

HttpResponse test_connection(std::uint16_t port, const json& connection) {
    return HttpClient(port).send(json_request("POST", "/api/db/connections/test", connection.dump()));
}

// The server finds its modules beside it and they resolve against it.
TEST(ServerBinary, LoadsAModuleOnItsFirstUse) {
    ServerProcess server;
    const auto& pg = postgres_server();
    auto res = test_connection(server.port(), {{"driver", "postgres"},
                                               {"host", pg.host},
                                               {"port", pg.port},
                                               {"username", pg.user},
                                               {"database", pg.database},
                                               {"password", pg.password}});
    ASSERT_EQ(res.status, 200u) << res.body << server.err().substr(0, 2000);
    EXPECT_EQ(json::parse(res.body)["ok"], true);
}

// Without its modules the server answers every request that needs one with
// the package to install, logs that once, and goes on serving.
TEST(ServerBinary, AMissingModuleFailsTheRequestNamingThePackageAndServingGoesOn) {
    TempDir empty;
    ServerProcess server({{}, {{"KESTROVA_MODULE_DIR", empty.path().string()}}, std::nullopt});
    const json connection = {{"driver", "postgres"}, {"host", "127.0.0.1"}, {"port", 1}, {"username", "u"}};
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto res = test_connection(server.port(), connection);
        EXPECT_EQ(res.status, 500u) << res.body;
        EXPECT_NE(res.body.find("install the Debian package libpq5"), std::string::npos) << res.body;
    }
    EXPECT_EQ(HttpClient(server.port()).get("/health").status, 200u);
    EXPECT_EQ(count_of(server.err(), "libpq5"), 1u) << server.err().substr(0, 2000);
    EXPECT_EQ(server.stop(SIGTERM), 0);
}

}  // namespace
}  // namespace kestrova::test
