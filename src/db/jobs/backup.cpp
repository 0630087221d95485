/*
 * Turns one backup request into one output file or folder. run_backup prepares the parent folder
 * and the working path, then run_dump_engine chooses by driver between a dump program, SQLite's
 * own copy and a Redis snapshot; the program runs end in finish_dump, which turns their exit into
 * an outcome. Without a passphrase the working path is the output itself. With one, the dump goes
 * to a temporary path while the key is made, and the sealed result is written to the output once
 * both have ended. The cancel handle reaches the program runs only.
 */
#include "db/jobs/backup.hpp"

#include <sqlite3.h>

#include <filesystem>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "db/jobs/private_files.hpp"
#include "db/jobs/redis_snapshot.hpp"
#include "db/jobs/sealed_dump.hpp"
#include "db/jobs/tool_run.hpp"
#include "db/jobs/wait.hpp"
#include "db/secret_store.hpp"
#include "platform/config_dir.hpp"
#include "util/blocking_pool.hpp"
#include "util/utf8.hpp"

namespace kestrova::db::jobs {

namespace fs = std::filesystem;

namespace {

using settings::DbDriver;
using Outcome = std::expected<void, DbError>;

// What a dump program run needs besides its arguments.
struct DumpRun {
    std::string label;
    // Owned by the run so that the password file lasts as long as the program that reads it:
    // finish_dump takes the run by value, and its coroutine frame keeps it until the tool has
    // ended. Empty when the connection has no password or the tool gets it another way.
    std::optional<SecretFile> secret_file;
};

Task<Outcome> finish_dump(DumpRun run, platform::ProcessSpec spec, std::shared_ptr<CancelHandle> cancel) {
    auto running = run_tool(run.label, std::move(spec), std::move(cancel));
    auto ran = co_await std::move(running);
    if (!ran) co_return std::unexpected(ran.error());
    // Checked before the exit status, so a cancelled run is reported as cancelled whatever status
    // its program left behind.
    if (ran->cancelled) co_return std::unexpected(DbError::driver(run.label + " cancelled"));
    if (!ran->status.success())
        co_return std::unexpected(DbError::driver(run.label + " exit status: " + exit_status_text(ran->status)));
    co_return Outcome{};
}

Task<Outcome> dump_postgres(const settings::DatabaseConnection& c, const BackupOptions& options,
                            const fs::path& working, std::shared_ptr<CancelHandle> cancel,
                            const EngineServices& services) {
    auto resolving = client_tools::resolve_dump_tool(client_tools::CliTool::postgres_client, services.tools);
    auto program = co_await std::move(resolving);
    if (!program) co_return std::unexpected(program.error());
    // Without a format the dump uses pg_dump's custom format. The text is passed on as given;
    // writes_folder reads the same option to learn whether the output will be a folder.
    std::vector<std::string> args{"--no-owner", "--no-acl", "--format=" + options.format.value_or("custom")};
    if (options.schemaOnly) args.push_back("--schema-only");
    if (options.dataOnly) args.push_back("--data-only");
    // Joining the value to its option with an equals sign keeps a name that begins with a dash
    // from being read as another option.
    for (const auto& table : options.tables) args.push_back("--table=" + table);
    if (c.host) args.push_back("--host=" + *c.host);
    if (c.port) args.push_back("--port=" + std::to_string(*c.port));
    if (c.username) args.push_back("--username=" + *c.username);
    if (c.database) args.push_back("--dbname=" + *c.database);
    // Keeps pg_dump from prompting for a password, which nobody could answer here; a login that
    // needs one it does not have fails instead.
    args.push_back("--no-password");
    args.push_back("--file=" + working.string());
    auto password = co_await connection_password(c, services.secrets);
    if (!password) co_return std::unexpected(password.error());
    auto spec = tool_spec(*program, std::move(args));
    // The password travels in the program's environment and so stays out of its argument list.
    if (*password) spec.env_set.emplace_back("PGPASSWORD", **password);
    add_postgres_tls(spec, c);
    auto finishing = finish_dump(DumpRun{"pg_dump", {}}, std::move(spec), std::move(cancel));
    co_return co_await std::move(finishing);
}

Task<Outcome> dump_mariadb(const settings::DatabaseConnection& c, const BackupOptions& options, const fs::path& working,
                           std::shared_ptr<CancelHandle> cancel, const EngineServices& services) {
    const std::string label = "mariadb-dump";
    auto resolving = client_tools::resolve_dump_tool(client_tools::CliTool::mariadb_client, services.tools);
    auto program = co_await std::move(resolving);
    if (!program) co_return std::unexpected(program.error());
    // A single transaction gives transactional tables one consistent view for the whole dump
    // without locking them against writers.
    std::vector<std::string> args{"--single-transaction", "--routines", "--triggers"};
    if (options.schemaOnly) args.push_back("--no-data");
    for (auto& option : mariadb_tls_options(c)) args.push_back(std::move(option));
    if (c.host) args.push_back("--host=" + *c.host);
    if (c.port) args.push_back("--port=" + std::to_string(*c.port));
    if (c.username) args.push_back("--user=" + *c.username);
    if (c.database) {
        // The database name is a bare argument and must come before the tables, because the
        // program takes the first bare name as the database and the following ones as its tables.
        // A name that positional refuses ends the dump before any program starts.
        auto name = positional(*c.database, "database name");
        if (!name) co_return std::unexpected(name.error());
        args.push_back(std::move(*name));
    }
    for (const auto& table : options.tables) {
        auto name = positional(table, "table name");
        if (!name) co_return std::unexpected(name.error());
        args.push_back(std::move(*name));
    }
    auto password = co_await connection_password(c, services.secrets);
    if (!password) co_return std::unexpected(password.error());
    DumpRun run{label, {}};
    if (*password) {
        auto file = SecretFile::write("client.cnf", mariadb_option_file(**password));
        if (!file) co_return std::unexpected(DbError::io(file.error()));
        // The program accepts this option only as its first argument, so it is inserted ahead of
        // everything gathered above. The path is read before the file is moved into run.
        args.insert(args.begin(), "--defaults-extra-file=" + file->path().string());
        run.secret_file.emplace(std::move(*file));
    }
    // The dump arrives on the program's standard output, which is tied to this file. The spec is
    // given only the raw descriptor, so out has to stay open in this frame until finish_dump is
    // done.
    auto out = open_private_file(working, true);
    if (!out) co_return std::unexpected(DbError::io(out.error()));
    auto spec = tool_spec(*program, std::move(args));
    spec.std_out = platform::Stdio::from_fd(out->get());
    auto finishing = finish_dump(std::move(run), std::move(spec), std::move(cancel));
    co_return co_await std::move(finishing);
}

Task<Outcome> dump_mongo(const settings::DatabaseConnection& c, const BackupOptions& options, const fs::path& working,
                         std::shared_ptr<CancelHandle> cancel, const EngineServices& services) {
    auto resolving = client_tools::resolve_dump_tool(client_tools::CliTool::mongo_tools, services.tools);
    auto program = co_await std::move(resolving);
    if (!program) co_return std::unexpected(program.error());
    std::vector<std::string> args{"--archive=" + working.string()};
    // Only the exact text "gzip" turns compression on; an absent format or another spelling leaves
    // the archive uncompressed.
    if (options.format == "gzip") args.push_back("--gzip");
    // Host and port go into one option. An unset port becomes 27017, so a host named db gives
    // --host=db:27017.
    if (c.host) args.push_back("--host=" + *c.host + ":" + std::to_string(c.port.value_or(27017)));
    if (c.username) args.push_back("--username=" + *c.username);
    auto password = co_await connection_password(c, services.secrets);
    if (!password) co_return std::unexpected(password.error());
    DumpRun run{"mongodump", {}};
    if (*password) {
        // The password is handed over in a config file, which keeps it out of the argument list.
        // run then owns that file until the program has ended.
        auto file = SecretFile::write("mongo.yaml", mongo_config_file(**password));
        if (!file) co_return std::unexpected(DbError::io(file.error()));
        args.push_back("--config=" + file->path().string());
        run.secret_file.emplace(std::move(*file));
    }
    if (c.database) args.push_back("--db=" + *c.database);
    for (const auto& table : options.tables) args.push_back("--collection=" + table);
    for (auto& option : mongo_tls_options(c)) args.push_back(std::move(option));
    auto spec = tool_spec(*program, std::move(args));
    auto finishing = finish_dump(std::move(run), std::move(spec), std::move(cancel));
    co_return co_await std::move(finishing);
}

// Lets SQLite write a compacted copy of the database to the target. VACUUM INTO accepts a target
// that is missing or an empty file, so the empty file run_backup may have made is fine, while one
// that already has content makes the statement fail.
Outcome vacuum_into(const fs::path& database, const fs::path& target) {
    sqlite3* raw = nullptr;
    // Without the create flag a wrong path fails to open instead of leaving a new, empty database
    // there.
    int rc = sqlite3_open_v2(database.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    // A failed open can still return a handle, which must be closed and which holds the error
    // message. It is therefore owned before rc is tested; with no handle at all, the text comes
    // from the code alone.
    std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)> db(raw, sqlite3_close_v2);
    if (rc != SQLITE_OK)
        return std::unexpected(
            DbError::driver("sqlite open: " + std::string(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc))));
    // Waits up to 5 seconds for another connection's lock before the call reports the database as
    // busy.
    sqlite3_busy_timeout(raw, 5000);
    sqlite3_stmt* statement = nullptr;
    rc = sqlite3_prepare_v2(raw, "VACUUM INTO ?1", -1, &statement, nullptr);
    // Declared after db, so the statement is finalized before the connection is closed.
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> owned(statement, sqlite3_finalize);
    if (rc == SQLITE_OK) {
        auto text = utf8::to_lossy(target.string());
        // SQLite takes its own copy of the text, because this string ends with the block while the
        // statement lives on.
        sqlite3_bind_text(statement, 1, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        rc = sqlite3_step(statement);
    }
    if (rc != SQLITE_OK && rc != SQLITE_DONE)
        return std::unexpected(DbError::driver("VACUUM INTO: " + std::string(sqlite3_errmsg(raw))));
    return {};
}

Task<Outcome> backup_sqlite(const settings::DatabaseConnection& c, const fs::path& working) {
    if (!c.filePath) co_return std::unexpected(DbError::invalid_input("sqlite backup: file_path required"));
    fs::path database = *c.filePath;
    // The lambda refers to locals of this coroutine, which stay valid because the frame is
    // suspended here until the blocking work is over.
    co_return co_await util::run_blocking([&]() noexcept { return vacuum_into(database, working); });
}

Task<Outcome> backup_redis(const settings::DatabaseConnection& c, const fs::path& working,
                           const EngineServices& services) {
    auto password = co_await connection_password(c, services.secrets);
    if (!password) co_return std::unexpected(password.error());
    // The snapshot comes first and the manifest is built from its result, so a failed snapshot
    // writes no manifest.
    co_return co_await util::run_blocking([&]() noexcept -> Outcome {
        auto lastsave = take_redis_snapshot(c, *password);
        if (!lastsave) return std::unexpected(lastsave.error());
        auto manifest = redis_manifest(*lastsave);
        std::span bytes(reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size());
        if (auto written = write_private_file(working, bytes); !written)
            return std::unexpected(DbError::io(written.error()));
        return {};
    });
}

// Chooses the engine by driver. The SQLite and Redis branches take neither the options nor the
// cancel handle, so a cancellation does not interrupt them once they run.
Task<Outcome> run_dump_engine(const settings::DatabaseConnection& c, const BackupOptions& options,
                              const fs::path& working, std::shared_ptr<CancelHandle> cancel,
                              const EngineServices& services) {
    switch (c.driver) {
    case DbDriver::postgres: co_return co_await dump_postgres(c, options, working, std::move(cancel), services);
    case DbDriver::mysql:
    case DbDriver::mariadb: co_return co_await dump_mariadb(c, options, working, std::move(cancel), services);
    case DbDriver::mongo: co_return co_await dump_mongo(c, options, working, std::move(cancel), services);
    case DbDriver::sqlite: co_return co_await backup_sqlite(c, working);
    case DbDriver::redis: co_return co_await backup_redis(c, working, services);
    }
    co_return std::unexpected(DbError::not_implemented());
}

// A failed key is passed on here, after the dump, rather than in run_backup. Key and sealing
// failures thus return the same way, and run_backup removes the working file after both.
Task<Outcome> seal_working_file(const fs::path& working, const fs::path& output,
                                const std::expected<sealed::SealingKey, DbError>& key) {
    if (!key) co_return std::unexpected(key.error());
    co_return co_await util::run_blocking([&]() noexcept { return sealed::seal_file(working, output, *key); });
}

// The sealing key is made while the dump runs: Argon2id takes a while of its
// own, and the dump rarely keeps every core busy.
Task<std::pair<Outcome, std::expected<sealed::SealingKey, DbError>>> dump_and_make_key(
    const settings::DatabaseConnection& connection, const BackupOptions& options, const fs::path& working,
    std::shared_ptr<CancelHandle> cancel, const EngineServices& services) {
    using namespace asio::experimental::awaitable_operators;
    auto dumping = run_dump_engine(connection, options, working, std::move(cancel), services);
    // Dereferences the passphrase, so this function may be called only when one is set; run_backup
    // ensures that through its sealing flag.
    auto making_key = sealed::new_sealing_key_async(*options.encryptionPassphrase);
    // Waits for both operations. Each gives its failure as a value and not as an exception, so a
    // failed dump does not cut the key short, and both outcomes reach the caller.
    auto [dumped, key] = co_await (std::move(dumping) && std::move(making_key));
    co_return std::pair{std::move(dumped), std::move(key)};
}

// pg_dump's directory format makes the output a folder of its own.
bool writes_folder(const settings::DatabaseConnection& c, const BackupOptions& options) {
    if (c.driver != DbDriver::postgres || !options.format) return false;
    std::string format;
    // Lower-casing makes "D" and "Directory" count too. The cast matters because tolower is
    // undefined for negative char values.
    for (char ch : *options.format) format.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
    return format == "d" || format == "directory";
}

}  // namespace

Task<std::expected<std::string, DbError>> run_backup(const settings::DatabaseConnection& connection,
                                                     const BackupOptions& options, std::shared_ptr<CancelHandle> cancel,
                                                     const EngineServices& services) {
    const fs::path output = options.outputPath;
    // A bare file name has no parent path, and then there is no folder to make.
    if (auto folder = output.parent_path(); !folder.empty()) {
        auto made = co_await util::run_blocking([&]() noexcept { return platform::create_private_dir(folder); });
        if (!made) co_return std::unexpected(DbError::io(made.error()));
    }
    const bool sealing = options.encryptionPassphrase.has_value();
    const fs::path working = sealing ? with_extension(output, "dump.tmp") : output;
    bool created = false;
    // pg_dump makes the folder itself, and a file created at that path would stand in its way.
    // This branch only notes whether something was there already.
    if (writes_folder(connection, options)) {
        std::error_code ignored;
        created = !fs::exists(working, ignored);
    } else {
        // Made private before the program writes into it.
        auto opened = co_await util::run_blocking(
            [&]() noexcept { return open_private_file(working, false, &created); });
        if (!opened) co_return std::unexpected(DbError::io(opened.error()));
    }
    // Decides what a failed run may delete. A sealing run removes its working path in any case,
    // since that is only a temporary dump. A plain run removes it only if this run created it:
    // writing to an existing file leaves sealing and created both false, so that file stays.
    // remove_all also handles the folder of the directory format.
    auto cleanup = [&] {
        if (!sealing && !created) return;
        std::error_code ignored;
        fs::remove_all(working, ignored);
    };

    if (!sealing) {
        auto engine = co_await run_dump_engine(connection, options, working, std::move(cancel), services);
        if (!engine) {
            co_await util::run_blocking([&]() noexcept { cleanup(); });
            co_return std::unexpected(engine.error());
        }
        co_return utf8::to_lossy(output.string());
    }
    auto [engine, key] = co_await dump_and_make_key(connection, options, working, std::move(cancel), services);
    // A dump error is reported ahead of a key error, which is looked at only in seal_working_file.
    if (!engine) {
        co_await util::run_blocking([&]() noexcept { cleanup(); });
        co_return std::unexpected(engine.error());
    }
    auto sealed = co_await seal_working_file(working, output, key);
    // Removes the unsealed dump before the sealing result is looked at, so this step runs on
    // success and on failure.
    co_await util::run_blocking([&]() noexcept { remove_quietly(working); });
    if (!sealed) co_return std::unexpected(sealed.error());
    co_return utf8::to_lossy(output.string());
}

}  // namespace kestrova::db::jobs
