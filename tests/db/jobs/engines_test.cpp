/*
 * Runs backups and restores from end to end for each engine. PostgreSQL, MariaDB and Redis use
 * live test servers, SQLite uses plain files, and the Mongo and cancel tests put shell scripts in
 * place of the client programs to see what they are given. The fixture supplies a temporary
 * folder, a fake credential store and the services that the jobs take. A typical test fills a
 * source, backs it up, restores it into a new target and then reads the target with a separate
 * client, so the code under test doesn't vouch for itself.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <thread>

#include "db/client_tools/resolve.hpp"
#include "db/jobs/backup.hpp"
#include "db/jobs/restore.hpp"
#include "db/secret_store.hpp"
#include "platform/run_captured.hpp"
#include "support/db_servers.hpp"
#include "support/fake_credential_store.hpp"
#include "support/io_threads.hpp"
#include "support/temp_dir.hpp"
#include "util/uuid.hpp"

namespace kestrova::db::jobs {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using settings::DatabaseConnection;
using settings::DbDriver;

// Runs a client program of the test's own and answers its standard output.
std::string run(std::vector<std::string> argv, std::vector<std::pair<std::string, std::string>> env = {}) {
    // The first element is the program and the rest are its arguments, so argv must not be empty.
    platform::ProcessSpec spec;
    spec.program = argv.front();
    spec.args.assign(argv.begin() + 1, argv.end());
    spec.env_set = std::move(env);
    // The run is limited to 60 seconds and 1 MiB of output, so a client that hangs or floods can't
    // stall the tests.
    auto ran = platform::run_captured_blocking(std::move(spec), 60s, 1 << 20);
    EXPECT_TRUE(ran && ran->status.success()) << argv.front() << ": " << (ran ? ran->stderr_text : "no start");
    return ran ? ran->stdout_text : "";
}

// Without the startup file, headers and alignment, the answer is just the values and a newline,
// such as "0\n". ON_ERROR_STOP turns a failing statement into a failing exit, which run reports.
// PostgreSQL runs several statements in one -c text as a single transaction and refuses CREATE
// DATABASE inside one, so that statement has to be sent alone.
std::string psql(const std::string& database, const std::string& sql) {
    const auto& s = test::postgres_server();
    return run({"psql", "-X", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", s.host, "-p", std::to_string(s.port), "-U",
                s.user, "-d", database, "-c", sql},
               {{"PGPASSWORD", s.password}});
}

// -N drops the column names and -B the table drawing, so answers can be compared as plain text.
std::string mariadb_sql(const std::string& database, const std::string& sql) {
    const auto& s = test::mariadb_server();
    return run({"mariadb", "--host=" + s.host, "--port=" + std::to_string(s.port), "--user=" + s.user,
                "--password=" + s.password, "-N", "-B", "--database=" + database, "-e", sql});
}

// Databases made on the shared servers aren't dropped by these tests, so names must not repeat
// between tests or runs. Eight hex digits follow the prefix, as in src_1a2b3c4d; with such a
// prefix the name needs no quoting in SQL.
std::string unique_name(std::string_view prefix) {
    auto id = util::uuid_v4();
    return std::string(prefix) + id.substr(0, 8);
}

// The order of the members matters. The constructor hands the fake store and paths in the folder
// to the services, and members are destroyed in reverse, so the services go before the things they
// refer to.
class Engines : public testing::Test {
protected:
    Engines() {
        test::write_file(dir / "machine-id", "0123456789abcdef0123456789abcdef\n");
        // The key file and the machine id both lie in the test's folder, so nothing depends on the
        // machine that runs the tests.
        services.secrets = std::make_shared<SecretStore>(
            store.seam(), fallback::KeySources{dir / "secret-store.key", {dir / "machine-id"}});
        // Tests change the tool overrides, so a path found for one must not be answered to
        // another.
        services.tools.use_cache = false;
    }
    // The tool settings outlive the fixture, so they are reset here. Otherwise the next test could
    // be sent to a fake program in a folder that is already gone.
    ~Engines() override {
        test::run_task([] { return client_tools::set_cli_tools_config({}); });
    }

    // Builds a connection the way the program keeps one: the password goes into the credential
    // store under "db:" plus the id, and the connection carries only that reference.
    DatabaseConnection server_connection(DbDriver driver, const test::DbServer& s, std::string database) {
        DatabaseConnection c;
        c.id = unique_name("conn-");
        c.driver = driver;
        c.host = s.host;
        c.port = s.port;
        c.username = s.user;
        c.database = std::move(database);
        c.passwordKeychainRef = "db:" + c.id;
        store.put(*c.passwordKeychainRef, s.password);
        return c;
    }

    // Runs the job to its end and returns its result. By default it gets a fresh cancel handle
    // that nobody else holds; a test that wants to cancel passes its own.
    std::expected<std::string, DbError> backup(
        const DatabaseConnection& c, BackupOptions options,
        std::shared_ptr<CancelHandle> cancel = std::make_shared<CancelHandle>()) {
        return test::run_task([&] { return run_backup(c, options, cancel, services); });
    }
    std::expected<void, DbError> restore(const DatabaseConnection& c, RestoreRequest request) {
        return test::run_task([&] { return run_restore(c, request, std::make_shared<CancelHandle>(), services); });
    }

    test::TempDir dir;
    test::FakeCredentialStore store;
    EngineServices services;
};

TEST_F(Engines, PostgresBackupRestoresIntoAnEmptyDatabaseInEachFormat) {
    const auto& s = test::postgres_server();
    const auto source = unique_name("src_");
    psql(s.database, "CREATE DATABASE " + source);
    psql(source, "CREATE TABLE items (id int PRIMARY KEY, name text); INSERT INTO items VALUES (1, 'a'), (2, 'b''s')");
    // No format means the custom one. The third case seals that format with a passphrase, and each
    // case gets its own file and target database.
    struct Case {
        std::optional<std::string> format;
        std::optional<std::string> passphrase;
    } cases[] = {{std::nullopt, std::nullopt}, {"plain", std::nullopt}, {std::nullopt, "pass phrase"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format.value_or("custom") + (c.passphrase ? " sealed" : ""));
        BackupOptions options;
        // The folder isn't created here, so the backup has to make it.
        options.outputPath = (dir / unique_name("pg-") / "out.dump").string();
        options.format = c.format;
        options.encryptionPassphrase = c.passphrase;
        auto written = backup(server_connection(DbDriver::postgres, s, source), options);
        ASSERT_TRUE(written) << written.error().display();
        EXPECT_EQ(*written, options.outputPath);
        // A sealed run first dumps to this neighbour file, so it must not be left behind with
        // readable data.
        EXPECT_FALSE(fs::exists(fs::path(options.outputPath).parent_path() / "out.dump.tmp"));
        // The dump holds the database's contents, so only its owner may read or write it. The
        // comparison is exact: an extra bit for group or others fails it.
        EXPECT_EQ(fs::status(options.outputPath).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);

        const auto target = unique_name("dst_");
        psql(s.database, "CREATE DATABASE " + target);
        RestoreRequest request{options.outputPath, c.passphrase, c.format};
        auto restored = restore(server_connection(DbDriver::postgres, s, target), request);
        ASSERT_TRUE(restored) << restored.error().display();
        // The quote in b's is what would break if a value weren't escaped on the way through the
        // dump.
        EXPECT_EQ(psql(target, "SELECT string_agg(id || ':' || name, ',' ORDER BY id) FROM items"), "1:a,2:b's\n");
        EXPECT_TRUE(fs::exists(options.outputPath));
        if (c.passphrase) {
            // For out.dump the decrypted copy is out.dec.tmp, with the extension replaced, and it
            // must be gone after the restore.
            EXPECT_FALSE(fs::exists(fs::path(options.outputPath).parent_path() / "out.dec.tmp"));
            request.decryptionPassphrase = "wrong";
            // The target already has the table, yet the error is about decryption: a wrong
            // passphrase is noticed before the restore program gets to the database.
            auto refused = restore(server_connection(DbDriver::postgres, s, target), request);
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error().display(), "driver error: aes-gcm decrypt: aead::Error");
        }
    }
}

TEST_F(Engines, PlainRestoreStopsAtTheFirstFailingStatement) {
    const auto& s = test::postgres_server();
    auto script = dir / "broken.sql";
    test::write_file(script,
                     "CREATE TABLE fine (id int);\nSELECT * FROM no_such_table;\nCREATE TABLE after (id int);\n");
    const auto target = unique_name("dst_");
    psql(s.database, "CREATE DATABASE " + target);
    auto restored = restore(server_connection(DbDriver::postgres, s, target), {script.string(), std::nullopt, "plain"});
    ASSERT_FALSE(restored);
    // psql exits with 3 when a script fails while ON_ERROR_STOP is set, so this code shows that
    // the restore sets it.
    EXPECT_TRUE(restored.error().text.starts_with("pg restore status: exit code: 3\n")) << restored.error().text;
    EXPECT_NE(restored.error().text.find("no_such_table"), std::string::npos);
    // The statement after the failing one would have succeeded, so the absence of its table proves
    // that the script stopped.
    EXPECT_EQ(psql(target, "SELECT count(*) FROM pg_tables WHERE tablename = 'after'"), "0\n");
}

TEST_F(Engines, MariadbBackupRestoresIntoAnEmptyDatabase) {
    const auto& s = test::mariadb_server();
    const auto source = unique_name("src_");
    const auto target = unique_name("dst_");
    mariadb_sql(s.database, "CREATE DATABASE " + source + "; CREATE DATABASE " + target);
    mariadb_sql(source, "CREATE TABLE items (id int PRIMARY KEY, name text); INSERT INTO items VALUES (1,'x'),(2,'y')");
    BackupOptions options;
    options.outputPath = (dir / "maria.sql").string();
    options.encryptionPassphrase = "";
    // The dump is taken under the mariadb driver and restored under mysql, so both driver names
    // have to work with the same server and file.
    auto written = backup(server_connection(DbDriver::mariadb, s, source), options);
    ASSERT_TRUE(written) << written.error().display();
    auto restored = restore(server_connection(DbDriver::mysql, s, target), {options.outputPath, "", std::nullopt});
    ASSERT_TRUE(restored) << restored.error().display();
    // GROUP_CONCAT joins id and name without a separator and rows with a comma, which gives 1x,2y.
    EXPECT_EQ(mariadb_sql(target, "SELECT GROUP_CONCAT(id, name ORDER BY id) FROM items"), "1x,2y\n");
}

TEST_F(Engines, DumpProgramFailuresNameTheProgram) {
    const auto& s = test::mariadb_server();
    auto c = server_connection(DbDriver::mariadb, s, "no_such_database_here");
    BackupOptions options;
    options.outputPath = (dir / "missing.sql").string();
    auto written = backup(c, options);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().display(), "driver error: mariadb-dump exit status: exit code: 2");
    // The run made the file, so the failed run takes it away again.
    EXPECT_FALSE(fs::exists(options.outputPath));

    // Placed on the command line as it is, this name would be read as an option and dump the whole
    // server. It has to be rejected as input, not reported as a failed program.
    c.database = "--all-databases";
    written = backup(c, options);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, DbError::Kind::invalid_input);
}

void sqlite_exec(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    // A fatal check leaves only this helper, so the calling test goes on after a failed open.
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// Returns the rows as one text, such as "1=one;2=two;". The callback can't capture, as SQLite
// takes a plain function pointer, so the output string travels through the void pointer. A NULL
// body would arrive as a null pointer, so the rows read here must have a text.
std::string sqlite_rows(const fs::path& file) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    std::string out;
    sqlite3_exec(
        db, "SELECT id, body FROM notes ORDER BY id",
        [](void* o, int, char** values, char**) {
        *static_cast<std::string*>(o) += std::string(values[0]) + "=" + values[1] + ";";
        return 0;
        },
        &out, nullptr);
    sqlite3_close(db);
    return out;
}

TEST_F(Engines, SqliteBackupAndRestoreKeepTheRows) {
    auto source = dir / "app.sqlite";
    sqlite_exec(source,
                "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT); INSERT INTO notes VALUES (1,'one'),(2,'two')");
    DatabaseConnection c;
    c.id = "lite";
    c.driver = DbDriver::sqlite;
    c.filePath = source.string();
    BackupOptions options;
    // The quote and the space would break an SQL text or a command line that took the path
    // unescaped. The folder doesn't exist yet either.
    options.outputPath = (dir / "o'neil" / "app copy.sqlite").string();
    auto written = backup(c, options);
    ASSERT_TRUE(written) << written.error().display();
    EXPECT_EQ(sqlite_rows(options.outputPath), "1=one;2=two;");

    // A non-empty file in the way is left as it was.
    auto taken = dir / "taken.sqlite";
    test::write_file(taken, "keep me");
    options.outputPath = taken.string();
    auto refused = backup(c, options);
    ASSERT_FALSE(refused);
    // SQLite's VACUUM INTO accepts only a missing or empty target file, and the failed run must
    // not clean up a file it didn't create.
    EXPECT_TRUE(refused.error().display().starts_with("driver error: VACUUM INTO: ")) << refused.error().display();
    EXPECT_EQ(test::read_file(taken), "keep me");

    auto target = dir / "restored.sqlite";
    // The old row must be gone afterwards: a restore replaces the contents and doesn't merge them.
    sqlite_exec(target, "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT); INSERT INTO notes VALUES (9,'old')");
    std::string closed;
    // An open session would still hold the file that is about to be replaced, so the restore asks
    // for the connection's sessions to be closed and passes its id.
    services.close_sessions = [&](std::string id) -> Task<void> {
        closed = id;
        co_return;
    };
    c.filePath = target.string();
    // The path comes from the first backup, because options.outputPath now names the file that was
    // refused.
    auto restored = restore(c, {*written, std::nullopt, std::nullopt});
    ASSERT_TRUE(restored) << restored.error().display();
    EXPECT_EQ(closed, "lite");
    EXPECT_EQ(sqlite_rows(target), "1=one;2=two;");
}

TEST_F(Engines, RedisBackupLogsInAndWritesTheManifest) {
    const auto& s = test::redis_server();
    DatabaseConnection c;
    c.id = unique_name("redis-");
    c.driver = DbDriver::redis;
    c.host = s.host;
    c.port = s.port;
    c.passwordKeychainRef = "db:" + c.id;
    store.put(*c.passwordKeychainRef, s.password);
    // Taken before the pause, so a save made by this run can't carry a lower timestamp, while one
    // from before the test normally does.
    auto before =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // LASTSAVE counts whole seconds: a save in the same second as the last one would not show.
    std::this_thread::sleep_for(1100ms);
    BackupOptions options;
    options.outputPath = (dir / "redis.json").string();
    auto written = backup(c, options);
    ASSERT_TRUE(written) << written.error().display();
    auto manifest = nlohmann::json::parse(test::read_file(options.outputPath));
    EXPECT_EQ(manifest["kind"], "redis-backup");
    EXPECT_GE(manifest["lastsaveTimestamp"].get<std::int64_t>(), before);

    // Even a manifest that was just written can't be restored from here; the user gets the manual
    // steps instead.
    auto refused = restore(c, {options.outputPath, std::nullopt, std::nullopt});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              "driver error: Redis restore requires manual rdb placement and a server restart — see backup manifest");
}

// A stand-in program that records its arguments and the secret file it was given.
fs::path fake_program(const fs::path& folder, const std::string& name, const std::string& body) {
    auto path = folder / name;
    // The shell's printf repeats its format for each argument, so the .args file has one argument
    // per line, spaces included. The environment goes to the .env file, and then the body given by
    // the test runs.
    test::write_file(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (folder / (name + ".args")).string() +
                               "\"\nenv > \"" + (folder / (name + ".env")).string() + "\"\n" + body);
    // Without the execute bit the script couldn't be started as a program.
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

TEST_F(Engines, MongoToolsGetTheirPasswordInAPrivateConfigFile) {
    auto bin = dir / "bin";
    fs::create_directories(bin);
    // The config file is gone once the job ends, so the script copies it and notes its mode while
    // it is still running. It also writes the archive, so that the backup leaves a file for the
    // restore to use.
    const std::string copy_config = "for a in \"$@\"; do case \"$a\" in --config=*) cp \"${a#--config=}\" \"" +
                                    (bin / "config.seen").string() + "\"; stat -c %a \"${a#--config=}\" > \"" +
                                    (bin / "config.mode").string() +
                                    "\";; --archive=*) echo archive > \"${a#--archive=}\";; esac; done\n";
    auto dump = fake_program(bin, "mongodump", copy_config);
    fake_program(bin, "mongorestore", copy_config);
    settings::CliToolsConfig config;
    // The spaces around the path must be trimmed before use. Only mongodump is overridden, yet the
    // restore below runs the fake mongorestore that lies beside it.
    config.mongodumpPathOverride = "  " + dump.string() + " ";
    test::run_task([&] { return client_tools::set_cli_tools_config(config); });

    DatabaseConnection c;
    c.id = "mongo";
    c.driver = DbDriver::mongo;
    c.host = "db.example";
    c.username = "admin";
    c.database = "shop";
    c.passwordKeychainRef = "db:mongo";
    // A quote and a backslash are what a double-quoted YAML text must escape, so p"w\d has to
    // appear in the config file as p\"w\\d.
    store.put("db:mongo", "p\"w\\d");
    BackupOptions options;
    options.outputPath = (dir / "m.archive").string();
    options.format = "gzip";
    options.tables = {"orders", "users"};
    auto written = backup(c, options);
    ASSERT_TRUE(written) << written.error().display();
    auto args = test::read_file(bin / "mongodump.args");
    // The run picks the config file's path itself, so the whole argument is cut out of the
    // recorded lines and put back into the expected text.
    auto config_line = args.substr(args.find("--config="));
    config_line = config_line.substr(0, config_line.find('\n'));
    // The order is fixed, one --collection is given per table, and 27017 is filled in because the
    // connection has no port.
    EXPECT_EQ(args, "--archive=" + options.outputPath + "\n--gzip\n--host=db.example:27017\n--username=admin\n" +
                        config_line + "\n--db=shop\n--collection=orders\n--collection=users\n");
    EXPECT_EQ(test::read_file(bin / "config.seen"), "password: \"p\\\"w\\\\d\"\n");
    EXPECT_EQ(test::read_file(bin / "config.mode"), "600\n");
    // Nine characters make up "--config=", and the rest is the path. The file with the password
    // must not outlive the run.
    EXPECT_FALSE(fs::exists(config_line.substr(9)));
    // Other users of a machine can often read a program's arguments, so the password may be in
    // neither the arguments nor the environment.
    EXPECT_EQ(args.find("p\"w"), std::string::npos);
    EXPECT_EQ(test::read_file(bin / "mongodump.env").find("p\"w"), std::string::npos);

    // The format is matched by case: "gzip" put --gzip right after the archive in the dump, while
    // "GZIP" leaves --host there.
    auto restored = restore(c, {options.outputPath, std::nullopt, "GZIP"});
    ASSERT_TRUE(restored) << restored.error().display();
    auto restore_args = test::read_file(bin / "mongorestore.args");
    EXPECT_TRUE(restore_args.starts_with("--archive=" + options.outputPath +
                                         "\n--host=db.example:27017\n--username=admin\n--config="))
        << restore_args;
}

TEST_F(Engines, CancellingADumpEndsTheProgramsGroupAndRemovesTheSealedRunsFiles) {
    auto bin = dir / "bin";
    fs::create_directories(bin);
    auto pid_file = bin / "sleeper.pid";
    // The script starts a child of its own, records its process id and waits. Ending only the
    // script would leave the sleep running, so this shows whether the whole group is ended.
    auto program = fake_program(bin, "pg_dump", "sleep 60 & echo $! > '" + pid_file.string() + "'; wait\n");
    settings::CliToolsConfig config;
    config.pgDumpPathOverride = program.string();
    test::run_task([&] { return client_tools::set_cli_tools_config(config); });

    DatabaseConnection c;
    c.id = "pg";
    c.driver = DbDriver::postgres;
    c.database = "shop";
    BackupOptions options;
    options.outputPath = (dir / "cancelled.dump").string();
    options.encryptionPassphrase = "x";
    auto cancel = std::make_shared<CancelHandle>();
    // Cancels only once the child is known to run, with up to 10 seconds of waiting. The shell
    // creates the file before echo fills it, hence the extra 50 ms. The cancel comes even if the
    // file never appears.
    std::thread canceller([&] {
        for (int i = 0; i < 1000 && !fs::exists(pid_file); ++i) std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(50ms);
        cancel->cancel();
    });
    auto written = backup(c, options, cancel);
    // The join has to come before the fatal checks: leaving the test with a thread that can still
    // be joined would end the whole process.
    canceller.join();
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().display(), "driver error: pg_dump cancelled");
    auto args = test::read_file(bin / "pg_dump.args");
    // The sealed run sends the dump to the .tmp file, never straight to the output path. With no
    // password stored, --no-password keeps pg_dump from waiting at a prompt.
    EXPECT_EQ(args, "--no-owner\n--no-acl\n--format=custom\n--dbname=shop\n--no-password\n--file=" +
                        (dir / "cancelled.dump.tmp").string() + "\n");
    pid_t sleeper = std::stoi(test::read_file(pid_file));
    // Signal 0 only asks whether the process exists. A killed process still answers until its
    // parent collects it, so the check is repeated for up to 2 seconds.
    for (int i = 0; i < 200 && ::kill(sleeper, 0) == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_NE(::kill(sleeper, 0), 0);
    // The half-written dump is readable, so a cancelled run has to remove it too.
    EXPECT_FALSE(fs::exists(dir / "cancelled.dump.tmp"));
    EXPECT_FALSE(fs::exists(options.outputPath));
}

TEST(RestoreMessages, ExitFailureKeepsTheTailOfStandardError) {
    auto status = platform::ExitStatus::exited(1);
    // Standard error with nothing but white space adds no second line.
    EXPECT_EQ(exit_failure_message("pg restore", status, "  \n\t"), "pg restore status: exit code: 1");
    // Only the end is trimmed; the leading space stays.
    EXPECT_EQ(exit_failure_message("pg restore", status, " ERROR: x\n"), "pg restore status: exit code: 1\n ERROR: x");
    // 1999 letters and one é make 2000 characters but 2001 bytes in UTF-8. The text is kept whole,
    // so the limit counts characters, and a cut can't split the é.
    std::string exact(1999, 'a');
    exact += "é";
    EXPECT_EQ(exit_failure_message("m", status, exact + "\n"), "m status: exit code: 1\n" + exact);
    // One more character in front makes 2001, so the b is dropped and three dots mark the cut. The
    // end is kept because programs usually report the actual error last.
    EXPECT_EQ(exit_failure_message("m", status, "b" + exact), "m status: exit code: 1\n..." + exact);
}

}  // namespace
}  // namespace kestrova::db::jobs
