/*
 * Exercises the import route over HTTP: a GET discovers connections saved by other database tools,
 * and a POST appends chosen ones to the application's own. The fixture plants a DBeaver workspace
 * in a temporary data folder, and the tests pass what discovery answers back to the POST, altered
 * where a case needs it. Results are checked in the response, in the list of saved connections and
 * in the settings file on disk.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "redis_dashboard_app.hpp"
#include "support/scoped_env.hpp"

namespace kestrova::routes::db {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Members are destroyed in reverse order, so env lets go of XDG_DATA_HOME before tools, the folder
// it points into, goes away.
class ImportRoutes : public test_support::DbRoutesApp {
protected:
    ImportRoutes() {
        // The application's configuration folder is XDG_CONFIG_HOME; the tools' stores go beside it.
        env.set("XDG_DATA_HOME", (tools.path() / "data").string());
        // One entry has a host and port, the other only a provider and a name, so discovery must
        // cope with an entry that has no configuration.
        const fs::path dbeaver = tools.path() / "data/DBeaverData/workspace6/General/.dbeaver/data-sources.json";
        fs::create_directories(dbeaver.parent_path());
        test::write_file(dbeaver, R"({"connections": {
            "a": {"provider": "postgresql", "name": "pg", "configuration": {"host": "h", "port": 5432}},
            "b": {"provider": "redis", "name": "cache"}}})");
    }
    // EXPECT is used because a gtest ASSERT cannot return from a function with a result. A body
    // that is not JSON makes parse throw, which fails the calling test.
    json discover() {
        auto res = app->client().get("/api/db/import");
        EXPECT_EQ(res.status, 200u) << res.body;
        return json::parse(res.body);
    }
    test::HttpResponse apply(const json& body) {
        return app->client().send(test::json_request("POST", "/api/db/import", body.dump()));
    }
    json saved() { return json::parse(app->client().get("/api/db/connections").body); }

    test::TempDir tools;
    test::ScopedEnv env;
};

TEST_F(ImportRoutes, DiscoveryAnswersRecordsAndThePickedOnesAreAppended) {
    const std::string existing = create_sqlite();
    const json found = discover();
    ASSERT_EQ(found["sources"].size(), 1u);
    const json& source = found["sources"][0];
    EXPECT_EQ(source["source"], "d-beaver");
    EXPECT_EQ(source["name"], "DBeaver");
    ASSERT_EQ(source["connections"].size(), 2u);
    const json first = source["connections"][0];
    EXPECT_EQ(first["displayName"], "pg");
    EXPECT_EQ(first["record"]["tags"], json({"imported"}));
    // Each discovery gives the same entry another id, so a selection only makes sense together
    // with the sources of the same answer.
    EXPECT_NE(discover()["sources"][0]["connections"][0]["record"]["id"], first["record"]["id"]);

    const std::string pg_id = first["record"]["id"];
    const std::string cache_id = source["connections"][1]["record"]["id"];
    // The selection is reversed, repeats pg_id and names an unknown id. Four entries therefore
    // import two connections: the repeat adds no second copy and the unknown id raises no error.
    auto res = apply({{"sources", found["sources"]}, {"selected_ids", {cache_id, pg_id, pg_id, "unknown"}}});
    ASSERT_EQ(res.status, 200u) << res.body;
    const json imported = json::parse(res.body)["imported"];
    ASSERT_EQ(imported.size(), 2u);
    EXPECT_EQ(imported[0], first["record"]);  // body order, not selection order
    const json list = saved()["connections"];
    // The SQLite connection saved at the start keeps its place, and the two imported ones follow
    // it.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["id"], existing);
    EXPECT_EQ(list[1]["id"], pg_id);
    EXPECT_EQ(list[1]["host"], "h");
    EXPECT_EQ(list[1]["port"], 5432);
    EXPECT_EQ(list[2]["id"], cache_id);
    // Reading the file shows that the import reached the disk and not just the running
    // application's memory.
    EXPECT_NE(test::read_file(app->settings_file()).find(cache_id), std::string::npos);
}

TEST_F(ImportRoutes, RepeatedOrSavedIdsGetFreshOnesAndCredentialReferencesAreDropped) {
    const std::string existing = create_sqlite();
    json record = discover()["sources"][0]["connections"][0]["record"];
    // The record now claims the id of a connection that is already saved, and the body below holds
    // it twice. The one selected id matches both copies, so two connections are imported.
    record["id"] = existing;
    record["passwordKeychainRef"] = "db:" + existing;
    record["sshTunnel"] = {{"host", "jump"},     {"port", 22},
                           {"user", "u"},        {"remoteHost", "db"},
                           {"remotePort", 5432}, {"passwordKeychainRef", "ssh:x"},
                           {"keyPath", "/k"},    {"keyPassphraseKeychainRef", "ssh:y"}};
    const json connection = {{"source", "d-beaver"}, {"displayName", "pg"}, {"record", record}};
    const json body = {
        {"selected_ids", {existing}},
        {"sources",
         {{{"source", "d-beaver"}, {"name", "DBeaver"}, {"path", "/p"}, {"connections", {connection, connection}}}}}};
    auto res = apply(body);
    ASSERT_EQ(res.status, 200u) << res.body;
    const json imported = json::parse(res.body)["imported"];
    ASSERT_EQ(imported.size(), 2u);
    std::set<std::string> ids{existing};
    for (const auto& added : imported) {
        ids.insert(added["id"].get<std::string>());
        EXPECT_TRUE(added["passwordKeychainRef"].is_null());
        // The key may be absent or null. contains() has to come first, because operator[] on a
        // const json must not be given a missing key.
        EXPECT_FALSE(added["sshTunnel"].contains("passwordKeychainRef") &&
                     !added["sshTunnel"]["passwordKeychainRef"].is_null());
        EXPECT_TRUE(added["sshTunnel"].value("keyPassphraseKeychainRef", json()).is_null());
        // Only the references to stored credentials are dropped; the path of the key file is an
        // ordinary setting and stays.
        EXPECT_EQ(added["sshTunnel"]["keyPath"], "/k");
    }
    // The saved id plus two new, different ones make three; a reused or repeated id would leave
    // the set smaller.
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_EQ(test::read_file(app->settings_file()).find("ssh:x"), std::string::npos);
}

TEST_F(ImportRoutes, NothingSelectedSavesNothingAndBadBodiesAreRefused) {
    const json found = discover();
    // An empty string stands for a file that does not exist yet, so the comparison below also
    // notices a file created by an import of nothing.
    const std::string before = fs::exists(app->settings_file()) ? test::read_file(app->settings_file()) : "";
    // Leaving out selected_ids and selecting an id that no record has come to the same: success
    // with an empty list.
    for (const json& body :
         {json{{"sources", found["sources"]}}, json{{"sources", found["sources"]}, {"selected_ids", {"x"}}}}) {
        auto res = apply(body);
        EXPECT_EQ(res.status, 200u);
        EXPECT_EQ(res.body, R"({"imported":[]})");
    }
    EXPECT_EQ(fs::exists(app->settings_file()) ? test::read_file(app->settings_file()) : "", before);

    // The sources are required even when nothing is selected, and the refusal names the field.
    auto missing = apply({{"selected_ids", json::array()}});
    EXPECT_EQ(missing.status, 422u);
    EXPECT_NE(missing.body.find("sources"), std::string::npos);
    json wrong = found;
    // Discovery spells this source "d-beaver"; another spelling is refused as a bad body, not
    // skipped.
    wrong["sources"][0]["source"] = "dbeaver";
    EXPECT_EQ(apply({{"sources", wrong["sources"]}}).status, 422u);
}

}  // namespace
}  // namespace kestrova::routes::db
