#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "db/import/discovered.hpp"
#include "record/api.hpp"
#include "support/pattern.hpp"

namespace kestrova::db::import::test_support {

// Creates an SQLite store from a script.
inline void make_store(const std::filesystem::path& path, const std::string& script) {
    std::filesystem::create_directories(path.parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, script.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// The record with its id checked (a version-4 UUID) and blanked, as compact JSON.
inline std::string without_id(DiscoveredConnection found) {
    EXPECT_TRUE(test::matches(found.record.id, test::uuid_v4_pattern)) << found.record.id;
    found.record.id.clear();
    return record::to_json_text(found.record);
}

// The compact JSON of an imported record with the given fields.
inline std::string expected_record(const std::string& name, const std::string& driver, const std::string& host,
                                   const std::string& port, const std::string& user, const std::string& database) {
    return R"({"id":"","name":")" + name + R"(","driver":")" + driver + R"(","host":)" + host + R"(,"port":)" + port +
           R"(,"username":)" + user + R"(,"passwordKeychainRef":null,"database":)" + database +
           R"(,"sslmode":null,"filePath":null,"tags":["imported"],"color":null,"environment":null,"sshTunnel":null,)"
           R"("safeMode":null,"maxConnections":null,"linkedSqlFolders":[],"createdAt":"","updatedAt":""})";
}

}  // namespace kestrova::db::import::test_support
