/*
 * Runs database backups, restores, downloads and cancellations through the whole application, over
 * HTTP and the jobs' WebSockets. A POST answers 202 with a job id while the work goes on, so a
 * test first follows the job's socket to its end and only then looks at the record, the files or
 * the rows. The fixture saves four connections, of which "notes" is a real SQLite file and the
 * others serve the refusal and cancellation cases. Two plain tests check the naming of uploads and
 * downloads, and the last one covers the client-tool catalogue.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "app/app_state.hpp"
#include "db/client_tools/resolve.hpp"
#include "db/secret_store.hpp"
#include "routes/db/jobs_routes.hpp"
#include "routes/db/memory_secrets.hpp"
#include "settings/app_settings.hpp"
#include "support/fake_credential_store.hpp"
#include "support/io_threads.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "support/ws_client.hpp"

namespace kestrova::routes::db {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using test::json_request;

// Opening creates the file if it is missing, which is how the tests make their dumps. ASSERT
// leaves only this helper, so the calling test continues after a failed open.
void sqlite_exec(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// Gives the table as one string to compare, so the rows (1,'a') and (2,'b') become "1=a;2=b;". An
// SQL error leaves the string empty. The body must not be NULL, since SQLite passes that as a null
// pointer.
std::string sqlite_rows(const fs::path& file) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    std::string out;
    // SQLite takes a plain function pointer, so the lambda captures nothing and reaches the string
    // through the void pointer. Returning 0 asks for the next row.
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

settings::DatabaseConnection sqlite_connection(std::string id, std::string name, const fs::path& file) {
    settings::DatabaseConnection c;
    c.id = std::move(id);
    c.name = std::move(name);
    c.driver = settings::DbDriver::sqlite;
    c.filePath = file.string();
    return c;
}

// The application with a few saved connections over SQLite files of the test's own.
class JobRoutes : public testing::Test {
protected:
    JobRoutes() {
        source = data.path() / "notes.sqlite";
        sqlite_exec(source,
                    "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT); INSERT INTO notes VALUES (1,'a'),(2,'b')");
        auto document = settings::default_settings();
        // The space and the parentheses are there for the download name, where each becomes a
        // dash.
        document.databaseConnections.push_back(sqlite_connection("notes", "Notes (prod)", source));
        auto locked = sqlite_connection("locked", "Locked", data.path() / "locked.sqlite");
        locked.safeMode = settings::DatabaseSafeMode::read_only;
        document.databaseConnections.push_back(locked);
        auto production = sqlite_connection("production", "Prod", data.path() / "prod.sqlite");
        // No safe mode is set here; the environment alone is enough to have restores refused.
        production.environment = "Production";
        document.databaseConnections.push_back(production);
        settings::DatabaseConnection pg;
        // It has no host, as the cancellation test puts a script in place of the dump program and
        // needs no server.
        pg.id = "pg";
        pg.name = "Shop";
        pg.driver = settings::DbDriver::postgres;
        pg.database = "shop";
        document.databaseConnections.push_back(pg);
        test::TestAppOptions options;
        options.document = std::move(document);
        app = std::make_unique<test::TestApp>(test::with_memory_secrets(keys.path(), store, std::move(options)));
    }
    // The tool paths are set through a free function and not held by the application object, so an
    // override made by one test is cleared here before the next one runs.
    ~JobRoutes() override {
        test::run_task([] { return kestrova::db::client_tools::set_cli_tools_config({}); });
    }

    test::HttpResponse post(const std::string& target, const std::string& body) {
        return app->client().send(json_request("POST", target, body));
    }
    // Returns an empty id if the answer has none; the status check will then usually have
    // explained why.
    std::string started(const test::HttpResponse& r) {
        EXPECT_EQ(r.status, 202u) << r.body;
        return json::parse(r.body).value("jobId", "");
    }
    json job(const std::string& id) { return json::parse(app->client().get("/api/db/jobs/" + id).body); }
    // The frames of the job's socket until it ends.
    std::vector<json> follow(const std::string& id) {
        test::WsClient ws(app->port(), "/api/db/jobs/" + id + "/ws");
        std::vector<json> frames;
        while (auto frame = ws.read(60s)) frames.push_back(json::parse(*frame));
        // read() gives nothing both when the socket closes and when the wait runs out, so this
        // tells a finished job from a stuck one.
        EXPECT_FALSE(ws.timed_out());
        EXPECT_EQ(ws.close_code(), 0);
        return frames;
    }
    // The fallback text differs from the errors the tests expect, so an answer without an error
    // field fails the comparison instead of throwing.
    static std::string error_of(const test::HttpResponse& r) { return json::parse(r.body).value("error", "<none>"); }

    test::TempDir keys;
    test::TempDir data;
    // The application's secret store refers to this object, so it must be declared before app and
    // thus outlive it.
    test::FakeCredentialStore store;
    fs::path source;
    std::unique_ptr<test::TestApp> app;
};

TEST_F(JobRoutes, ADownloadableBackupIsFollowedToItsEndAndDownloaded) {
    // With no output path in the body, the job writes to a file of its own named after its id, and
    // that makes it downloadable.
    auto id = started(post("/api/db/connections/notes/backup", "{}"));
    auto frames = follow(id);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back()["status"], "succeeded") << frames.back().dump();
    // Frames leave this field null; the record fetched over HTTP below fills it in.
    EXPECT_TRUE(frames.back()["outputExists"].is_null());
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) EXPECT_EQ(frames[i]["status"], "running");

    // A finished job's socket gets its final record alone.
    auto again = follow(id);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0], frames.back());

    auto record = job(id);
    EXPECT_EQ(record["kind"], "backup");
    EXPECT_EQ(record["connectionId"], "notes");
    EXPECT_EQ(record["downloadable"], true);
    EXPECT_EQ(record["outputExists"], true);
    const fs::path output = record["outputPath"].get<std::string>();
    EXPECT_EQ(output, app->config_dir() / "tmp" / "backups" / (id + ".sql"));
    const std::string name = record["downloadFilename"];
    // "Notes (prod)" turns into "Notes--prod-": one dash each for the space and the two
    // parentheses. One more dash separates it from the timestamp.
    EXPECT_TRUE(name.starts_with("Notes--prod--")) << name;
    EXPECT_TRUE(name.ends_with(".sql")) << name;

    // The second round shows that a download does not use up the file.
    for (int round = 0; round < 2; ++round) {
        auto download = app->client().get("/api/db/jobs/" + id + "/download");
        ASSERT_EQ(download.status, 200u) << download.body;
        EXPECT_EQ(download.header("content-type"), "application/octet-stream");
        EXPECT_EQ(download.header("content-disposition"), "attachment; filename=\"" + name + "\"");
        EXPECT_FALSE(download.header("content-length"));
        EXPECT_EQ(download.body, test::read_file(output));
    }
    auto listed = json::parse(app->client().get("/api/db/jobs").body);
    ASSERT_EQ(listed["jobs"].size(), 1u);
    EXPECT_EQ(listed["jobs"][0]["jobId"], id);

    // Whether the output exists is looked up on each request, so removing the file changes the
    // record of a job that has long finished.
    fs::remove(output);
    EXPECT_EQ(job(id)["outputExists"], false);
    auto gone = app->client().get("/api/db/jobs/" + id + "/download");
    EXPECT_EQ(gone.status, 404u);
    EXPECT_TRUE(error_of(gone).starts_with("open: ")) << gone.body;
}

TEST_F(JobRoutes, UnknownConnectionsAndJobsAreNotFound) {
    // Ids are matched by case, so "NOTES" does not find "notes", and the refused request leaves no
    // job behind.
    auto r = post("/api/db/connections/NOTES/backup", "{}");
    EXPECT_EQ(r.status, 404u);
    EXPECT_EQ(error_of(r), "connection not found");
    EXPECT_EQ(app->client().get("/api/db/jobs").body, R"({"jobs":[]})");
    auto missing = app->client().get("/api/db/jobs/nope");
    EXPECT_EQ(missing.status, 404u);
    EXPECT_EQ(missing.body, R"({"error":"job not found"})");
    EXPECT_EQ(app->client().send({"DELETE", "/api/db/jobs/nope", {}, std::nullopt}).status, 404u);
    EXPECT_EQ(app->client().get("/api/db/jobs/nope/download").status, 404u);
    // The socket still opens for an unknown job: the error comes as its single frame, and then it
    // closes.
    auto frames = follow("nope");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], json::parse(R"({"type":"error","message":"job not found"})"));
    // An explicit null is a bad body, whereas leaving the field out, as "{}" does, is accepted.
    EXPECT_EQ(post("/api/db/connections/notes/backup", R"({"tables": null})").status, 422u);
}

TEST_F(JobRoutes, ABackupToAGivenPathIsNotDownloadable) {
    // The "out" folder does not exist yet, so the backup has to create it.
    auto target = data.path() / "out" / "copy.sqlite";
    auto id = started(post("/api/db/connections/notes/backup", json({{"outputPath", target.string()}}).dump()));
    EXPECT_EQ(follow(id).back()["status"], "succeeded");
    auto record = job(id);
    EXPECT_EQ(record["downloadable"], false);
    EXPECT_TRUE(record["downloadFilename"].is_null());
    // The copy opens as a database and holds the source's rows.
    EXPECT_EQ(sqlite_rows(target), "1=a;2=b;");
    auto refused = app->client().get("/api/db/jobs/" + id + "/download");
    EXPECT_EQ(refused.status, 400u);
    EXPECT_EQ(error_of(refused), "job is not browser-downloadable");
}

TEST_F(JobRoutes, CancellingARunningBackupEndsItAndItsSocket) {
    // This script takes the dump program's place and only sleeps, so the job is sure to be still
    // running when it is cancelled. It needs the execute permission to be started.
    auto program = data.path() / "pg_dump";
    test::write_file(program, "#!/bin/sh\nsleep 60\n");
    fs::permissions(program, fs::perms::owner_all);
    // The settings update hands the client-tool paths to the lookups.
    auto put = app->client().send(json_request(
        "PUT", "/api/settings", json({{"databaseCliTools", {{"pgDumpPathOverride", program.string()}}}}).dump()));
    ASSERT_EQ(put.status, 200u) << put.body;

    auto id = started(post("/api/db/connections/pg/backup", "{}"));
    test::WsClient ws(app->port(), "/api/db/jobs/" + id + "/ws");
    // Waiting for this frame before the DELETE makes sure that the socket is attached and sees the
    // change of state.
    auto first = ws.read(60s);
    ASSERT_TRUE(first);
    EXPECT_EQ(json::parse(*first)["status"], "running");
    auto cancelled = app->client().send({"DELETE", "/api/db/jobs/" + id, {}, std::nullopt});
    EXPECT_EQ(cancelled.status, 204u);
    auto last = ws.read(60s);
    ASSERT_TRUE(last);
    EXPECT_EQ(json::parse(*last)["status"], "cancelled");
    EXPECT_FALSE(json::parse(*last)["finishedAt"].is_null());
    // The cancelled frame is the last: the socket ends instead of reporting how the program
    // exited.
    EXPECT_FALSE(ws.read(10s));
    // Cancelling a job that is already cancelled succeeds too.
    EXPECT_EQ(app->client().send({"DELETE", "/api/db/jobs/" + id, {}, std::nullopt}).status, 204u);
    // The dump program's end does not change the outcome, and its partial file is gone.
    auto output = job(id)["outputPath"].get<std::string>();
    // The file may outlast the cancelled status for a moment, so this polls up to 500 times 10 ms,
    // about five seconds.
    for (int i = 0; i < 500 && fs::exists(output); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(fs::exists(output));
    EXPECT_EQ(job(id)["status"], "cancelled");
    // The job is known and was meant for download but has no finished result, so the answer is 409
    // and not 404 or 400.
    EXPECT_EQ(app->client().get("/api/db/jobs/" + id + "/download").status, 409u);
}

TEST_F(JobRoutes, RestoresAreRefusedOnReadOnlyAndStrictConnections) {
    for (std::string id : {"locked", "production"}) {
        // The input is an existing, valid database, so the refusal comes from the connection's
        // policy and not from the file.
        auto r = post("/api/db/connections/" + id + "/restore", json({{"inputPath", source.string()}}).dump());
        EXPECT_EQ(r.status, 403u) << id;
        EXPECT_TRUE(error_of(r).starts_with("safe mode policy: ")) << r.body;
    }
    // The policy is checked before a job is registered.
    EXPECT_EQ(app->client().get("/api/db/jobs").body, R"({"jobs":[]})");
}

TEST_F(JobRoutes, RestoreFromAPathOnTheServer) {
    auto dump = data.path() / "dump.sqlite";
    sqlite_exec(dump, "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT); INSERT INTO notes VALUES (7,'seven')");
    auto id = started(post("/api/db/connections/notes/restore", json({{"inputPath", dump.string()}}).dump()));
    auto frames = follow(id);
    EXPECT_EQ(frames.back()["status"], "succeeded") << frames.back().dump();
    EXPECT_TRUE(frames.back()["outputPath"].is_null());
    // The dump's row stands alone: a restore replaces the old rows 1 and 2 and does not merge with
    // them.
    EXPECT_EQ(sqlite_rows(source), "7=seven;");
    // A dump named by its path belongs to the caller and stays, unlike an uploaded one.
    EXPECT_TRUE(fs::exists(dump));
}

// Builds the multipart body by hand. Each part is the boundary line, a header, a blank line and
// the value; the closing boundary ends in two more dashes. A part without a file name is an
// ordinary form field. Values go in unescaped, so none may contain the boundary.
test::HttpResponse upload(test::TestApp& app, const std::string& id,
                          const std::vector<std::tuple<std::string, std::optional<std::string>, std::string>>& parts) {
    const std::string boundary = "----kestrova-restore";
    std::string body;
    for (const auto& [name, file_name, value] : parts) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"";
        if (file_name) body += "; filename=\"" + *file_name + "\"";
        body += "\r\n\r\n" + value + "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    return app.client().send({"POST",
                              "/api/db/connections/" + id + "/restore/upload",
                              {{"Content-Type", "multipart/form-data; boundary=" + boundary}},
                              body});
}

TEST_F(JobRoutes, UploadedDumpsAreRestoredAndRemoved) {
    auto dump = data.path() / "upload.sqlite";
    sqlite_exec(dump, "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT); INSERT INTO notes VALUES (5,'up')");
    // The format field comes again after the file, this time empty, and must not upset the
    // restore.
    auto id = started(upload(*app, "notes",
                             {{"format", std::nullopt, "sqlite"},
                              {"file", "backup.sqlite", test::read_file(dump)},
                              {"format", std::nullopt, ""}}));
    EXPECT_EQ(follow(id).back()["status"], "succeeded");
    EXPECT_EQ(sqlite_rows(source), "5=up;");
    auto restores = app->config_dir() / "tmp" / "restores";
    EXPECT_TRUE(fs::is_directory(restores));
    // There is no polling here: the uploaded copy has to be gone by the time the job's socket
    // ends, while the folder itself stays.
    EXPECT_TRUE(fs::is_empty(restores));

    auto missing = upload(*app, "notes", {{"format", std::nullopt, "plain"}});
    EXPECT_EQ(missing.status, 400u);
    EXPECT_EQ(error_of(missing), "missing 'file' field");
    // The job of a refused upload is failed, not left pending.
    auto jobs = json::parse(app->client().get("/api/db/jobs").body)["jobs"];
    // The refused upload counts as well, because its job is registered before the missing file is
    // noticed.
    ASSERT_EQ(jobs.size(), 2u);
    for (const auto& j : jobs)
        if (j["jobId"] != id) {
            EXPECT_EQ(j["status"], "failed");
        }
    EXPECT_EQ(upload(*app, "missing", {{"file", "x.sql", "x"}}).status, 404u);
}

TEST(UploadExtension, FromThePartsFileName) {
    // The part after the last dot counts, so "backup.tar.gz" gives "gz". No dot, only a leading
    // dot, an odd character or no name at all falls back to "dump", while a trailing dot gives an
    // empty extension.
    struct Case {
        std::optional<std::string> name;
        std::string ext;
    } cases[] = {{"backup.sql", "sql"}, {"backup.tar.gz", "gz"}, {"noext", "dump"}, {".pgpass", "dump"},
                 {"data.bak!", "dump"}, {std::nullopt, "dump"},  {"ends.", ""},     {"../x/../y.dump", "dump"}};
    for (const auto& c : cases) EXPECT_EQ(upload_extension(c.name), c.ext) << c.name.value_or("<none>");
}

TEST(DownloadNames, AreSanitised) {
    // The last argument is a time in seconds since 1970, in UTC: 0 is midnight on the first of
    // January and 86400 is one day later.
    EXPECT_EQ(backup_download_name("Shop DB (prod)", "dump.enc", 0), "Shop-DB--prod--19700101-000000.dump.enc");
    // The accented letter takes two bytes in UTF-8 but becomes a single dash, so replacement goes
    // by character.
    EXPECT_EQ(backup_download_name("Données", "sql", 86400), "Donn-es-19700102-000000.sql");
    EXPECT_EQ(backup_download_name("", "json", 0), "backup-19700101-000000.json");
    // Quotes, semicolons and backslashes are removed and the rest is kept. If nothing remains, as
    // in the next case, the default name is used.
    EXPECT_EQ(attachment_disposition("a\"b;c\\d"), "attachment; filename=\"abcd\"");
    EXPECT_EQ(attachment_disposition("\";"), "attachment; filename=\"backup.dump\"");
    // A control character discards the whole name instead of being removed from it.
    EXPECT_EQ(attachment_disposition("bad\x01name"), "attachment; filename=\"backup.dump\"");
    EXPECT_EQ(attachment_disposition(std::nullopt), "attachment; filename=\"backup.dump\"");
}

TEST_F(JobRoutes, ClientToolsAreListedAndInstallsChecked) {
    auto listed = app->client().get("/api/db/cli-tools");
    ASSERT_EQ(listed.status, 200u);
    auto tools = json::parse(listed.body)["tools"];
    ASSERT_EQ(tools.size(), 3u);
    EXPECT_EQ(tools[0]["tool"], "mariadb-client");
    EXPECT_EQ(tools[2]["displayName"], "PostgreSQL client tools");
    // The key is present even for a tool that was not found, so only its presence is checked and
    // the result does not depend on the machine.
    for (const auto& t : tools) EXPECT_TRUE(t.contains("resolvedPath"));
    EXPECT_EQ(tools[0]["versions"].size(), 3u);
    EXPECT_EQ(tools[0]["versions"][1]["platform"], "linux-x64");
    EXPECT_EQ(tools[0]["versions"][1]["archiveKind"], "tar-gz");

    auto no_platform = post("/api/db/cli-tools/install", R"({"tool":"postgres-client"})");
    EXPECT_EQ(no_platform.status, 404u);
    EXPECT_EQ(error_of(no_platform), "no version available for current platform");
    // An empty version is looked up as given and not treated as left out, hence the different
    // error.
    auto empty_version = post("/api/db/cli-tools/install", R"({"tool":"mariadb-client","version":""})");
    EXPECT_EQ(empty_version.status, 404u);
    EXPECT_EQ(error_of(empty_version), "requested version not in catalog");
    // A name outside the known tools fails as a bad body, before any catalogue lookup.
    EXPECT_EQ(post("/api/db/cli-tools/install", R"({"tool":"postgres"})").status, 422u);
    EXPECT_EQ(app->client().get("/api/db/jobs").body, R"({"jobs":[]})");
}

}  // namespace
}  // namespace kestrova::routes::db
