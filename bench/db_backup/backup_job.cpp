// One PostgreSQL backup through the backup engine, as a job runs it
// (bench/db_backup/compare measures it against pg_dump run directly).
//   bench_db_backup <host> <port> <user> <database> <output> [passphrase]
// prints the seconds the backup took.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "db/jobs/backup.hpp"

int main(int argc, char** argv) {
    using namespace kestrova;
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s <host> <port> <user> <database> <output> [passphrase]\n", argv[0]);
        return 2;
    }
    settings::DatabaseConnection connection;
    connection.id = "bench";
    connection.driver = settings::DbDriver::postgres;
    connection.host = argv[1];
    connection.port = static_cast<std::uint16_t>(std::atoi(argv[2]));
    connection.username = argv[3];
    connection.database = argv[4];
    db::jobs::BackupOptions options;
    options.outputPath = argv[5];
    if (argc > 6) options.encryptionPassphrase = argv[6];
    db::jobs::EngineServices services;

    asio::io_context context;
    const auto start = std::chrono::steady_clock::now();
    auto cancel = std::make_shared<db::jobs::CancelHandle>();
    auto done = asio::co_spawn(context, db::jobs::run_backup(connection, options, cancel, services), asio::use_future);
    context.run();
    auto result = done.get();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().display().c_str());
        return 1;
    }
    std::printf("%.3f\n", seconds);
    return 0;
}
