/*
 * Starts throwaway PostgreSQL, MariaDB and Redis servers for the tests, makes a small SQLite file,
 * and turns a server's address into a connection record. Each server accessor runs its start
 * function on first use and hands back the same address afterwards. A start function readies a
 * temporary folder, runs any set-up tools, launches the server, polls until it responds and then
 * creates accounts or databases where needed. Tools and servers alike are launched through one
 * helper that decides which user they run as, so the folder must belong to that user before
 * anything writes there.
 */
#include "support/db_servers.hpp"

#include <pwd.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "platform/run_captured.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::test {

namespace {

using namespace std::chrono_literals;

// Ends in a slash because program names are appended directly, giving for instance
// /usr/lib/postgresql/15/bin/initdb.
constexpr std::string_view postgres_bin = "/usr/lib/postgresql/15/bin/";

// As root, servers run as "nobody", which owns their folder.
struct RunAs {
    // Set before the constructor body runs, which relies on it to return early; uid and gid stay 0
    // and unused when the tests do not run as root.
    bool drop = ::geteuid() == 0;
    uid_t uid = 0;
    gid_t gid = 0;
    RunAs() {
        if (!drop) return;
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody) throw std::runtime_error("no user nobody to run the database servers as");
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
    }
};

const RunAs& run_as() {
    static const RunAs user;
    return user;
}

// As root the command becomes an argument list for setpriv: "postgres -D x" turns into "setpriv
// --reuid=N --regid=M --clear-groups postgres -D x". PostgreSQL refuses to run as root, and
// --clear-groups drops root's supplementary groups as well. Otherwise the program is launched
// directly.
platform::ProcessSpec spec_for(std::string program, std::vector<std::string> args) {
    platform::ProcessSpec spec;
    if (run_as().drop) {
        spec.args = {"--reuid=" + std::to_string(run_as().uid), "--regid=" + std::to_string(run_as().gid),
                     "--clear-groups", std::move(program)};
        spec.args.insert(spec.args.end(), args.begin(), args.end());
        spec.program = "setpriv";
    } else {
        spec.program = std::move(program);
        spec.args = std::move(args);
    }
    spec.env_set = {{"LC_ALL", "C"}, {"HOME", "/tmp"}};
    return spec;
}

// Does nothing unless the servers run as another user. Files the test itself creates as root need
// this call before a server or tool can use them.
void give_to_server_user(const std::filesystem::path& path) {
    if (!run_as().drop) return;
    if (::chown(path.c_str(), run_as().uid, run_as().gid) != 0)
        throw std::runtime_error("cannot hand " + path.string() + " to the server user");
}

std::string run_step(const std::string& what, std::string program, std::vector<std::string> args,
                     std::vector<std::pair<std::string, std::string>> env = {}) {
    auto spec = spec_for(std::move(program), std::move(args));
    // Replaces the variables set by spec_for instead of adding to them, so a step gets LC_ALL or
    // HOME only if its caller passes them.
    spec.env_set = std::move(env);
    auto done = platform::run_captured_blocking(spec, 180s, 1 << 20);
    if (!done) throw std::runtime_error(what + ": could not start");
    // The tool's own output goes into the exception, since it is the only trace of why the step
    // failed.
    if (!done->status.success()) throw std::runtime_error(what + " failed: " + done->stdout_text + done->stderr_text);
    return done->stdout_text;
}

// Polls `ready` until it holds; the server's start failed when it does not within the limit.
template <class F>
void wait_until_ready(const std::string& what, F ready) {
    // The limit is checked only after a failed probe, so a slow last probe can run past it; the
    // probes used here have limits of up to 10 seconds themselves.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error(what + " did not become ready");
        std::this_thread::sleep_for(50ms);
    }
}

// One server process and its folder; the process is ended before the folder goes.
struct Running {
    TempDir folder;
    // Empty until start() fills it, so when an earlier set-up step throws there is no process to
    // end and only the folder is removed.
    std::optional<platform::Process> process;
    DbServer address;
    ~Running() {
        if (process) process->terminate_group(10s);
    }
};

// Returns as soon as the process is launched. Its error output is discarded, so a server that
// exits at once shows up only as a timeout in wait_until_ready.
void start(Running& server, const std::string& what, std::string program, std::vector<std::string> args) {
    auto spec = spec_for(std::move(program), std::move(args));
    spec.std_err = platform::Stdio::null();
    auto started = platform::spawn(spec);
    if (!started) throw std::runtime_error(what + ": could not start");
    server.process.emplace(std::move(*started));
}

std::unique_ptr<Running> start_postgres() {
    auto server = std::make_unique<Running>();
    const auto root = server->folder.path();
    give_to_server_user(root);
    server->address = {"127.0.0.1", free_loopback_port(), "kestrova", "pg-secret", "kestrova"};
    const auto password_file = root / "password";
    write_file(password_file, server->address.password);
    // initdb reads the password file as the server user, so ownership must change after writing
    // and before the next step.
    give_to_server_user(password_file);
    const std::string data = (root / "data").string();
    run_step("initdb", std::string(postgres_bin) + "initdb",
             {"-D", data, "-U", server->address.user, "--pwfile=" + password_file.string(), "--auth-local=trust",
              "--auth-host=scram-sha-256", "-E", "UTF8", "--no-locale", "--no-sync"});
    const std::string port = std::to_string(server->address.port);
    // The socket goes into the server's own folder. Turning off fsync and full-page writes trades
    // crash safety for speed, which suits data that is deleted with the folder.
    start(*server, "postgres", std::string(postgres_bin) + "postgres",
          {"-D", data, "-p", port, "-k", root.string(), "-c", "listen_addresses=127.0.0.1", "-c", "fsync=off", "-c",
           "full_page_writes=off", "-c", "shared_buffers=16MB"});
    wait_until_ready("postgres", [&] {
        auto probe = platform::run_captured_blocking(
            spec_for(std::string(postgres_bin) + "pg_isready", {"-q", "-h", "127.0.0.1", "-p", port}), 10s, 4096);
        // A probe that could not run counts as not ready yet, so it is tried again.
        return probe && probe->status.success();
    });
    // Given a directory as host, the client uses the socket there, so no password is asked for.
    run_step("createdb", std::string(postgres_bin) + "createdb",
             {"-h", root.string(), "-p", port, "-U", server->address.user, server->address.database});
    return server;
}

std::unique_ptr<Running> start_mariadb() {
    auto server = std::make_unique<Running>();
    const auto root = server->folder.path();
    give_to_server_user(root);
    server->address = {"127.0.0.1", free_loopback_port(), "kestrova", "maria-secret", "kestrova"};
    const std::string data = (root / "data").string();
    const std::string socket = (root / "mysqld.sock").string();
    // Temporary tables of its own: servers of test programs running side by side
    // otherwise share /tmp, where one was seen losing the other's.
    const auto tmp = root / "tmp";
    std::filesystem::create_directory(tmp);
    give_to_server_user(tmp);
    // The "normal" method creates a root account without a password. Socket authentication would
    // instead require the client's system user to be root, which fails when the client runs as
    // nobody.
    run_step("mariadb-install-db", "mariadb-install-db",
             {"--no-defaults", "--datadir=" + data, "--auth-root-authentication-method=normal", "--skip-test-db",
              "--skip-name-resolve"},
             {{"TMPDIR", tmp.string()}});
    start(*server, "mariadbd", "mariadbd",
          {"--no-defaults", "--datadir=" + data, "--port=" + std::to_string(server->address.port),
           "--bind-address=127.0.0.1", "--socket=" + socket, "--pid-file=" + (root / "mariadb.pid").string(),
           "--tmpdir=" + tmp.string(), "--skip-name-resolve", "--skip-log-bin", "--innodb-buffer-pool-size=16M",
           "--innodb-log-file-size=8M", "--log-error=" + (root / "error.log").string()});
    wait_until_ready("mariadbd", [&] {
        auto probe = platform::run_captured_blocking(
            spec_for("mariadb-admin", {"--no-defaults", "--socket=" + socket, "-uroot", "ping"}), 10s, 4096);
        return probe && probe->status.success();
    });
    const auto& a = server->address;
    run_step("mariadb set-up", "mariadb",
             {"--no-defaults", "--socket=" + socket, "-uroot", "-e",
              "CREATE DATABASE " + a.database + "; CREATE USER '" + a.user + "'@'%' IDENTIFIED BY '" + a.password +
                  "'; GRANT ALL ON *.* TO '" + a.user + "'@'%';"});
    return server;
}

std::unique_ptr<Running> start_redis() {
    auto server = std::make_unique<Running>();
    const auto root = server->folder.path();
    give_to_server_user(root);
    server->address = {"127.0.0.1", free_loopback_port(), "alice", "redis-secret", ""};
    // Two logins result: --requirepass sets the password of Redis's default user, while the named
    // user gets redis_acl_password with access to every key, channel and command. The empty --save
    // and "appendonly no" turn off persistence.
    start(*server, "redis-server", "redis-server",
          {"--port", std::to_string(server->address.port), "--bind", "127.0.0.1", "--dir", root.string(),
           "--requirepass", server->address.password, "--save", "", "--appendonly", "no", "--user",
           server->address.user, "on", ">" + std::string(redis_acl_password), "~*", "&*", "+@all"});
    const auto port = server->address.port;
    wait_until_ready("redis-server", [port] { return accepts_loopback_connections(port); });
    return server;
}

const DbServer& keep(std::unique_ptr<Running> (*start_server)()) {
    // Each kind once per program; ended, in reverse order, when the program exits.
    static std::mutex mutex;
    static std::vector<std::unique_ptr<Running>> running;
    // Started before taking the lock, so different kinds of server can start at the same time; the
    // lock covers only the shared list.
    auto started = start_server();
    std::lock_guard lock(mutex);
    running.push_back(std::move(started));
    // The reference stays valid when the vector grows, because only the owning pointers move and
    // the Running objects stay where they are.
    return running.back()->address;
}

}  // namespace

const DbServer& postgres_server() {
    // Initialisation of a local static runs once even with several threads calling; if the start
    // throws, the next call tries again.
    static const DbServer& server = keep(start_postgres);
    return server;
}

const DbServer& mariadb_server() {
    static const DbServer& server = keep(start_mariadb);
    return server;
}

const DbServer& redis_server() {
    static const DbServer& server = keep(start_redis);
    return server;
}

// Both statics are set up on the first call, the folder first because the file's path lies in it.
// Later calls return the same file, so rows one test writes to the notes table are visible to
// later tests in the program.
std::filesystem::path sqlite_database_file() {
    static TempDir folder;
    static const std::filesystem::path file = [] {
        auto path = folder.path() / "kestrova.sqlite";
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(db, "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return path;
    }();
    return file;
}

// The password is not copied into the record, so a caller that needs to log in must supply it
// separately from server.password.
settings::DatabaseConnection server_record(settings::DbDriver driver, const DbServer& server, std::string id) {
    settings::DatabaseConnection record;
    record.id = std::move(id);
    record.driver = driver;
    record.host = server.host;
    record.port = server.port;
    record.username = server.user;
    record.database = server.database;
    return record;
}

}  // namespace kestrova::test
