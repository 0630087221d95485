/*
 * Writes JSON documents to a temporary folder and reads them through dbeaver::read_connections.
 * The first test compares the records made from one mixed document, with ids checked and blanked
 * by without_id. The second pins the line between an error and an empty result: a refused file
 * name, unreadable JSON or a missing file fails, while valid JSON without usable connections
 * succeeds with nothing.
 */
#include <gtest/gtest.h>

#include "db/import/dbeaver.hpp"
#include "db/import/discovered.hpp"
#include "store_fixture.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::db::import {
namespace {

using test_support::expected_record;
using test_support::without_id;

TEST(DBeaverStore, KnownProvidersBecomeRecordsWithTheirPorts) {
    test::TempDir dir;
    const auto path = dir.path() / "data-sources.json";
    // Providers match by exact case, so "PostgreSQL" is skipped although "postgresql" is known. A
    // port may be a whole number or its text, even "+80", but 70000, 3306.5, -1 and "54x2" give
    // null.
    test::write_file(path, R"({
      "folders": {},
      "connections": {
        "a": {"provider": "postgresql", "name": "pg", "configuration":
              {"host": "h", "port": "5432", "user": "alice", "database": "app", "password": "hunter2-secret"}},
        "b": {"provider": "mysql", "name": "my", "configuration": {"port": 3306}},
        "c": {"provider": "mariadb", "name": "maria", "configuration": {"port": "+80"}},
        "d": {"provider": "PostgreSQL", "name": "skipped"},
        "e": {"provider": "generic", "name": "skipped"},
        "f": "not an object",
        "g": {"provider": "redis", "configuration": {"port": "70000", "host": 5}},
        "h": {"provider": "mongodb", "name": "m", "configuration": {"port": 3306.5}},
        "i": {"provider": "sqlite", "name": "s", "configuration": "odd"},
        "j": {"provider": "redis", "name": "neg", "configuration": {"port": -1}},
        "k": {"provider": "redis", "name": "x", "configuration": {"port": "54x2"}}
      }
    })");
    auto found = dbeaver::read_connections(path);
    ASSERT_TRUE(found) << found.error().display();
    std::vector<std::string> records;
    for (const auto& connection : *found) {
        EXPECT_EQ(connection.source, ImportSource::d_beaver);
        records.push_back(without_id(connection));
    }
    // A damaged entry of a known provider still counts: "i" has a text for its configuration and
    // "g" has no name and a numeric host, yet both give records. "mariadb" keeps its own driver
    // name here.
    const std::vector<std::string> expected = {
        expected_record("pg", "postgres", R"("h")", "5432", R"("alice")", R"("app")"),
        expected_record("my", "mysql", "null", "3306", "null", "null"),
        expected_record("maria", "mariadb", "null", "80", "null", "null"),
        expected_record("", "redis", "null", "null", "null", "null"),
        expected_record("m", "mongo", "null", "null", "null", "null"),
        expected_record("s", "sqlite", "null", "null", "null", "null"),
        expected_record("neg", "redis", "null", "null", "null", "null"),
        expected_record("x", "redis", "null", "null", "null", "null"),
    };
    EXPECT_EQ(records, expected);
}

TEST(DBeaverStore, CredentialsFilesAreRefusedAndOddDocumentsGiveNothing) {
    test::TempDir dir;
    const auto credentials = dir.path() / "Credentials-config.json";
    // The body is a well-formed document with one redis connection, so the refusal comes from the
    // file name, which is matched even with a capital C.
    test::write_file(credentials, R"({"connections": {"a": {"provider": "redis"}}})");
    auto refused = dbeaver::read_connections(credentials);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "driver error: refusing to read credentials file");

    // The flag says whether the read succeeds. An array in place of an object is valid JSON and
    // gives an empty list; trailing text, broken syntax and the lone byte FF, which isn't UTF-8,
    // are errors.
    const std::vector<std::pair<std::string, bool>> documents = {
        {R"({"connections": []})", true},           {R"([1, 2])", true},  {R"({"other": 1})", true},
        {R"({"connections": {}} trailing)", false}, {"{not json", false}, {"{\"connections\": \"\xFF\"}", false}};
    for (const auto& [text, parses] : documents) {
        test::write_file(dir.path() / "data-sources.json", text);
        auto found = dbeaver::read_connections(dir.path() / "data-sources.json");
        EXPECT_EQ(found.has_value(), parses) << text;
        // A result that holds an error has no list to look at, so the emptiness check runs only on
        // success.
        if (found) {
            EXPECT_TRUE(found->empty());
        }
    }
    EXPECT_FALSE(dbeaver::read_connections(dir.path() / "missing.json"));
}

}  // namespace
}  // namespace kestrova::db::import
