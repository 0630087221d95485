/*
 * Restores a dump by driver: run_restore decrypts a sealed input into a working file if a
 * passphrase is given, run_restore_engine picks the driver's coroutine, and that one either starts
 * a client program or copies SQLite pages in process. The client restores share one shape: find
 * the program, build its arguments, fetch the password and hand a ToolCall to run_restore_tool,
 * which turns cancellation and failed exits into errors. Passwords reach the programs through the
 * environment or a SecretFile, not as arguments, and that file must outlive the process.
 */
#include "db/jobs/restore.hpp"

#include <fcntl.h>
#include <sqlite3.h>

#include <filesystem>

#include "db/encrypt.hpp"
#include "db/jobs/private_files.hpp"
#include "db/jobs/sealed_dump.hpp"
#include "db/jobs/tool_run.hpp"
#include "db/jobs/wait.hpp"
#include "db/secret_store.hpp"
#include "util/blocking_pool.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8.hpp"

namespace kestrova::db::jobs {

namespace fs = std::filesystem;

namespace {

using settings::DbDriver;
using Outcome = std::expected<void, DbError>;

constexpr std::size_t stderr_tail_chars = 2000;

// The last `count` code points of a UTF-8 text, or all of it.
std::string_view last_code_points(std::string_view text, std::size_t count) {
    // Steps back byte by byte and counts those that start a code point; continuation bytes have
    // the form 10xxxxxx. For "aéb" and a count of 2, b is the first, the trailing byte of é is
    // skipped and its lead byte is the second, giving "éb". The count must be at least 1, as zero
    // is never matched and returns the whole text.
    std::size_t seen = 0;
    std::size_t i = text.size();
    while (i > 0) {
        --i;
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && ++seen == count) return text.substr(i);
    }
    return text;
}

std::size_t code_point_count(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Passed by value to run_restore_tool, so the secret file lives in that coroutine's frame until
// the program has ended, and its folder goes with it.
struct ToolCall {
    std::string label;
    platform::ProcessSpec spec;
    std::optional<SecretFile> secret_file;
};

Task<Outcome> run_restore_tool(ToolCall call, std::shared_ptr<CancelHandle> cancel) {
    call.spec.std_err = platform::Stdio::pipe();
    auto running = run_tool(call.label, std::move(call.spec), std::move(cancel));
    auto ran = co_await std::move(running);
    if (!ran) co_return std::unexpected(ran.error());
    // Tested before the exit status, since a program stopped by a cancel can also count as failed
    // and would then be reported as such.
    if (ran->cancelled) co_return std::unexpected(DbError::driver(call.label + " cancelled"));
    if (!ran->status.success())
        co_return std::unexpected(DbError::driver(exit_failure_message(call.label, ran->status, ran->stderr_text)));
    co_return Outcome{};
}

Task<Outcome> restore_postgres(const settings::DatabaseConnection& c, const RestoreRequest& request,
                               const fs::path& working, std::shared_ptr<CancelHandle> cancel,
                               const EngineServices& services) {
    // An absent format compares unequal to "plain", so it goes to pg_restore.
    const bool plain = request.format == "plain";
    auto resolving = client_tools::resolve_named_tool(plain ? "psql" : "pg_restore",
                                                      client_tools::CliTool::postgres_client, services.tools);
    auto program = co_await std::move(resolving);
    if (!program) co_return std::unexpected(program.error());
    std::vector<std::string> args;
    if (c.host) args.push_back("--host=" + *c.host);
    if (c.port) args.push_back("--port=" + std::to_string(*c.port));
    if (c.username) args.push_back("--username=" + *c.username);
    if (c.database) args.push_back("--dbname=" + *c.database);
    // Nobody can answer a prompt here, so a missing password has to fail instead of waiting for
    // input.
    args.push_back("--no-password");
    if (plain) {
        // A failing statement fails the restore instead of being skipped.
        args.insert(args.end(), {"--set=ON_ERROR_STOP=1", "--file=" + working.string()});
    } else {
        // --clean with --if-exists drops the objects the archive is about to recreate; --no-owner
        // with --no-acl skips ownership and grants, so the source server's roles need not exist
        // here. The -- ends the options, which keeps a path beginning with a dash from being read
        // as one.
        args.insert(args.end(), {"--no-owner", "--no-acl", "--clean", "--if-exists", "--", working.string()});
    }
    auto password = co_await connection_password(c, services.secrets);
    if (!password) co_return std::unexpected(password.error());
    ToolCall call{"pg restore", tool_spec(*program, std::move(args)), {}};
    // The environment keeps the password out of the argument list, which process listings show.
    if (*password) call.spec.env_set.emplace_back("PGPASSWORD", **password);
    add_postgres_tls(call.spec, c);
    auto running = run_restore_tool(std::move(call), std::move(cancel));
    co_return co_await std::move(running);
}

Task<Outcome> restore_mariadb(const settings::DatabaseConnection& c, const fs::path& working,
                              std::shared_ptr<CancelHandle> cancel, const EngineServices& services) {
    auto resolving = client_tools::resolve_named_tool("mariadb", client_tools::CliTool::mariadb_client, services.tools);
    auto program = co_await std::move(resolving);
    if (!program) co_return std::unexpected(program.error());
    std::vector<std::string> args;
    for (auto& option : mariadb_tls_options(c)) args.push_back(std::move(option));
    if (c.host) args.push_back("--host=" + *c.host);
    if (c.port) args.push_back("--port=" + std::to_string(*c.port));
    if (c.username) args.push_back("--user=" + *c.username);
    auto password = co_await connection_password(c, services.secrets);
    if (!password) co_return std::unexpected(password.error());
    std::optional<SecretFile> secret_file;
    if (*password) {
        auto file = SecretFile::write("client.cnf", mariadb_option_file(**password));
        if (!file) co_return std::unexpected(DbError::io(file.error()));
        // The client accepts --defaults-extra-file only ahead of its other options, hence the
        // insert at the front.
        args.insert(args.begin(), "--defaults-extra-file=" + file->path().string());
        secret_file.emplace(std::move(*file));
    }
    // The database name is a bare argument at the end. positional can refuse it, which ends the
    // restore before the client starts.
    if (c.database) {
        auto name = positional(*c.database, "database name");
        if (!name) co_return std::unexpected(name.error());
        args.push_back(std::move(*name));
    }
    // The client reads the SQL from standard input. `input` stays open in this coroutine's frame
    // until the awaited run is over, so the bare descriptor passed on remains valid.
    platform::Fd input(::open(working.c_str(), O_RDONLY | O_CLOEXEC));
    if (!input) co_return std::unexpected(DbError::io(std::error_code(errno, std::generic_category())));
    ToolCall call{"mariadb restore", tool_spec(*program, std::move(args)), std::move(secret_file)};
    call.spec.std_in = platform::Stdio::from_fd(input.get());
    auto running = run_restore_tool(std::move(call), std::move(cancel));
    co_return co_await std::move(running);
}

Task<Outcome> restore_mongo(const settings::DatabaseConnection& c, const RestoreRequest& request,
                            const fs::path& working, std::shared_ptr<CancelHandle> cancel,
                            const EngineServices& services) {
    auto resolving = client_tools::resolve_named_tool("mongorestore", client_tools::CliTool::mongo_tools,
                                                      services.tools);
    auto program = co_await std::move(resolving);
    if (!program) co_return std::unexpected(program.error());
    std::vector<std::string> args{"--archive=" + working.string()};
    if (request.format == "gzip") args.push_back("--gzip");
    // A host without a port gets the MongoDB default: "db1" becomes --host=db1:27017. With no
    // host, the port is not passed either.
    if (c.host) args.push_back("--host=" + *c.host + ":" + std::to_string(c.port.value_or(27017)));
    if (c.username) args.push_back("--username=" + *c.username);
    for (auto& option : mongo_tls_options(c)) args.push_back(std::move(option));
    auto password = co_await connection_password(c, services.secrets);
    if (!password) co_return std::unexpected(password.error());
    std::optional<SecretFile> secret_file;
    if (*password) {
        auto file = SecretFile::write("mongo.yaml", mongo_config_file(**password));
        if (!file) co_return std::unexpected(DbError::io(file.error()));
        args.push_back("--config=" + file->path().string());
        secret_file.emplace(std::move(*file));
    }
    ToolCall call{"mongorestore", tool_spec(*program, std::move(args)), std::move(secret_file)};
    auto running = run_restore_tool(std::move(call), std::move(cancel));
    co_return co_await std::move(running);
}

// SQLite's online backup from the dump onto the database, so that the
// database file, its journal and its write-ahead log stay consistent.
Outcome copy_sqlite(const fs::path& dump, const fs::path& database) {
    auto fail = [](std::string_view step, sqlite3* db, int rc) {
        return std::unexpected(
            DbError::driver("sqlite restore: " + std::string(step) + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc))));
    };
    sqlite3* raw_source = nullptr;
    int rc = sqlite3_open_v2(dump.c_str(), &raw_source, SQLITE_OPEN_READONLY, nullptr);
    // SQLite can set the handle even when opening fails, so the owner takes it before rc is
    // tested. Closing a null handle does nothing.
    std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)> source(raw_source, sqlite3_close_v2);
    if (rc != SQLITE_OK) return fail("open dump: ", raw_source, rc);
    sqlite3* raw_target = nullptr;
    rc = sqlite3_open_v2(database.c_str(), &raw_target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)> target(raw_target, sqlite3_close_v2);
    if (rc != SQLITE_OK) return fail("open database: ", raw_target, rc);
    // Waits up to 5 seconds for a lock held by another connection before giving up with a busy
    // error.
    sqlite3_busy_timeout(raw_target, 5000);
    sqlite3_backup* backup = sqlite3_backup_init(raw_target, "main", raw_source, "main");
    if (!backup) return fail("", raw_target, SQLITE_ERROR);
    // -1 copies all remaining pages in one step, so a result other than SQLITE_DONE is a failure.
    rc = sqlite3_backup_step(backup, -1);
    // Finish runs before either result is tested, because it releases the backup and rolls back an
    // incomplete copy.
    int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) return fail("copy: ", nullptr, rc);
    if (finished != SQLITE_OK) return fail("copy: ", raw_target, finished);
    return {};
}

Task<Outcome> restore_sqlite(const settings::DatabaseConnection& c, const fs::path& working,
                             const EngineServices& services) {
    if (!c.filePath) co_return std::unexpected(DbError::invalid_input("sqlite restore: file_path required"));
    // Sessions are closed before the copy, so that they neither hold a lock on the database nor
    // read pages that are being replaced.
    if (services.close_sessions) {
        auto closing = services.close_sessions(c.id);
        co_await std::move(closing);
    }
    fs::path database = *c.filePath;
    co_return co_await util::run_blocking([&]() noexcept { return copy_sqlite(working, database); });
}

// MySQL and MariaDB share the mariadb client. SQLite gets no cancel handle, so its copy cannot be
// cancelled through it.
Task<Outcome> run_restore_engine(const settings::DatabaseConnection& c, const RestoreRequest& request,
                                 const fs::path& working, std::shared_ptr<CancelHandle> cancel,
                                 const EngineServices& services) {
    switch (c.driver) {
    case DbDriver::postgres: co_return co_await restore_postgres(c, request, working, std::move(cancel), services);
    case DbDriver::mysql:
    case DbDriver::mariadb: co_return co_await restore_mariadb(c, working, std::move(cancel), services);
    case DbDriver::mongo: co_return co_await restore_mongo(c, request, working, std::move(cancel), services);
    case DbDriver::sqlite: co_return co_await restore_sqlite(c, working, services);
    case DbDriver::redis:
        co_return std::unexpected(
            DbError::driver("Redis restore requires manual rdb placement and a server restart — see backup manifest"));
    }
    co_return std::unexpected(DbError::not_implemented());
}

Task<Outcome> decrypt_to(const fs::path& input, const fs::path& working, std::string passphrase) {
    auto sealed_bytes = co_await encrypt::read_file(input);
    if (!sealed_bytes) co_return std::unexpected(sealed_bytes.error());
    auto plain = co_await sealed::open_async(std::move(*sealed_bytes), std::move(passphrase));
    if (!plain) co_return std::unexpected(plain.error());
    // A wrong passphrase has already returned above, before `working` is touched. A failed write
    // may leave part of the plain text there, hence the removal.
    auto written = co_await util::run_blocking([&]() noexcept { return write_private_file(working, *plain); });
    if (!written) {
        co_await util::run_blocking([&]() noexcept { remove_quietly(working); });
        co_return std::unexpected(DbError::io(written.error()));
    }
    co_return Outcome{};
}

}  // namespace

Task<std::expected<void, DbError>> run_restore(const settings::DatabaseConnection& connection,
                                               const RestoreRequest& request, std::shared_ptr<CancelHandle> cancel,
                                               const EngineServices& services) {
    const fs::path input = request.inputPath;
    fs::path working = input;
    if (request.decryptionPassphrase) {
        // "/d/db.sql.enc" gives "/d/db.sql.dec.tmp", in the same folder.
        working = with_extension(input, "dec.tmp");
        auto decrypted = co_await decrypt_to(input, working, *request.decryptionPassphrase);
        if (!decrypted) co_return std::unexpected(decrypted.error());
    }
    auto restored = co_await run_restore_engine(connection, request, working, std::move(cancel), services);
    // Without a passphrase `working` is the caller's own dump and must not be deleted. The outcome
    // is already held in `restored`, so the removal cannot change it.
    if (request.decryptionPassphrase) co_await util::run_blocking([&]() noexcept { remove_quietly(working); });
    co_return restored;
}

std::string exit_failure_message(std::string_view label, const platform::ExitStatus& status,
                                 std::string_view stderr_text) {
    std::string message = std::string(label) + " status: " + exit_status_text(status);
    const auto trimmed = text::trim_end_white_space(stderr_text);
    if (trimmed.empty()) return message;
    message += '\n';
    // With 2500 characters left after trimming, "..." and the last 2000 are added; with exactly
    // 2000 the text goes in whole.
    if (code_point_count(trimmed) > stderr_tail_chars) message += "...";
    message += last_code_points(trimmed, stderr_tail_chars);
    return message;
}

}  // namespace kestrova::db::jobs
