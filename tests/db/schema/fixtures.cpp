/*
 * Gives the schema tests their databases, handles and comparison data. Scripts run through the
 * psql and mariadb programs, while handles are opened, read and closed as tasks whose results the
 * helpers wait for. Failures to run a script, connect or introspect are thrown as exceptions, so a
 * test need not check each step. A handle from `open_handle` is given back through `close`.
 */
#include "fixtures.hpp"

#include <stdexcept>

#include "db/connection.hpp"
#include "db/schema/introspect.hpp"
#include "platform/run_captured.hpp"
#include "record/api.hpp"
#include "support/io_threads.hpp"
#include "support/temp_dir.hpp"
#include "support/test_paths.hpp"

namespace kestrova::test::schema {

namespace {

using namespace std::chrono_literals;

// Tells a program that could not be started from one that ran and failed. In the second case its
// error output goes into the exception, so the failing SQL shows up in the test log.
void run_client(const std::string& what, platform::ProcessSpec spec) {
    auto run = platform::run_captured_blocking(std::move(spec), 60s, 1 << 20);
    if (!run) throw std::runtime_error(what + ": could not start");
    if (!run->status.success()) throw std::runtime_error(what + ": " + run->stderr_text);
}

}  // namespace

void run_psql(const DbServer& server, const std::string& database, const std::string& sql) {
    platform::ProcessSpec spec;
    spec.program = "psql";
    // -X ignores the user's psqlrc, and ON_ERROR_STOP makes an SQL error end in a failing exit
    // status. Several statements in one -c run as a single transaction, so a command that refuses
    // one, such as CREATE DATABASE, needs its own call.
    spec.args = {"-X", "-q",        "-v", "ON_ERROR_STOP=1", "-h", server.host, "-p", std::to_string(server.port),
                 "-U", server.user, "-d", database,          "-c", sql};
    // Given through the environment, so psql does not stop to prompt for it.
    spec.env_set = {{"PGPASSWORD", server.password}};
    run_client("psql", std::move(spec));
}

void run_mariadb(const DbServer& server, const std::string& sql) {
    platform::ProcessSpec spec;
    spec.program = "mariadb";
    // The client accepts --no-defaults only as its first option. Forcing TCP matters when the host
    // is localhost, for which the client would otherwise use the Unix socket and ignore the port.
    spec.args = {"--no-defaults",
                 "--protocol=TCP",
                 "-h",
                 server.host,
                 "-P",
                 std::to_string(server.port),
                 "-u",
                 server.user,
                 "-e",
                 sql};
    spec.env_set = {{"MYSQL_PWD", server.password}};
    run_client("mariadb", std::move(spec));
}

settings::DatabaseConnection connection_record(settings::DbDriver driver, const DbServer& server,
                                               const std::string& database) {
    settings::DatabaseConnection record;
    record.id = "schema";
    record.name = "schema";
    record.driver = driver;
    record.host = server.host;
    record.port = server.port;
    record.username = server.user;
    record.database = database;
    return record;
}

settings::DatabaseConnection sqlite_record(const std::filesystem::path& file) {
    settings::DatabaseConnection record;
    record.id = "lite";
    record.driver = settings::DbDriver::sqlite;
    record.filePath = file.string();
    return record;
}

db::DbHandle open_handle(const settings::DatabaseConnection& record, const std::string& password) {
    std::optional<std::string> secret;
    // An empty password means that none is given, which is not the same as sending an empty one.
    if (!password.empty()) secret = password;
    auto handle = run_task([&]() { return db::connect(record, secret, std::nullopt); });
    if (!handle) throw std::runtime_error("connect: " + handle.error().display());
    return std::move(*handle);
}

// Takes the handle by value, so the caller has to move it in and must not use it afterwards.
void close(db::DbHandle handle) {
    run_task([&]() { return db::close_handle(std::move(handle)); });
}

db::introspect::DbSchema introspect(const db::DbHandle& handle) {
    auto schema = run_task([&]() { return db::introspect::introspect_schema(handle); });
    if (!schema) throw std::runtime_error("introspect: " + schema.error().display());
    return std::move(*schema);
}

// Goes through the written text instead of comparing structs, so member names and their order are
// tested as well.
nlohmann::ordered_json schema_json(const db::introspect::DbSchema& schema) {
    const db::introspect::SchemaDocument document{schema};
    return nlohmann::ordered_json::parse(record::to_json_text(document));
}

nlohmann::ordered_json expected_json(const std::string& name) {
    return nlohmann::ordered_json::parse(read_file(test_data_dir() / "schema" / name));
}

}  // namespace kestrova::test::schema
