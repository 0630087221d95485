#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "record/api.hpp"
#include "settings/requests/database.hpp"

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
inline std::string without_id(settings::DiscoveredConnection found) {
    static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(found.record.id, uuid)) << found.record.id;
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
