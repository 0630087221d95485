#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "db/handle.hpp"
#include "db/schema/model.hpp"
#include "settings/database.hpp"
#include "support/db_servers.hpp"

// Fixture databases for the schema tests: scripts run through the engines'
// own command-line clients, handles opened as the server opens them, and the
// checked-in expected descriptions.
namespace kestrova::test::schema {

// Runs `sql` (several statements) as the server's user; throws when it fails.
void run_psql(const DbServer& server, const std::string& database, const std::string& sql);
void run_mariadb(const DbServer& server, const std::string& sql);

settings::DatabaseConnection connection_record(settings::DbDriver driver, const DbServer& server,
                                               const std::string& database);
settings::DatabaseConnection sqlite_record(const std::filesystem::path& file);

db::DbHandle open_handle(const settings::DatabaseConnection& record, const std::string& password);
void close(db::DbHandle handle);

db::introspect::DbSchema introspect(const db::DbHandle& handle);
// The description as the schema route writes it, parsed keeping key order.
nlohmann::ordered_json schema_json(const db::introspect::DbSchema& schema);
// tests/data/schema/<name>, parsed keeping key order.
nlohmann::ordered_json expected_json(const std::string& name);

}  // namespace kestrova::test::schema
