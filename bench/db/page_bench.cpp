// A 1,000-row table page (statement, cell conversion and the answer's JSON text)
// against the same SELECT through psql on one PostgreSQL server, which
// bench/db/compare starts and names in BENCH_PG_HOST, BENCH_PG_PORT,
// BENCH_PG_USER and BENCH_PG_DATABASE. psql's time per query is the time of a
// run of 21 queries less that of a run of one, so its start and connect do not count.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "db/browse/page.hpp"
#include "db/connection.hpp"

// Times a 1,000-row page two ways: by running psql as a child process and by calling the page code
// in this process on one open connection. PsqlPage derives its own time from two runs and reports
// it by hand, while KestrovaPage lets the library time its loop. After that loop KestrovaPage
// reads the same window through the pieces call and marks the benchmark as failed when the texts
// differ. Both take the server's address from the environment, and the table bench_rows must hold
// at least 1,000 rows.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace kestrova;

constexpr std::string_view table = "bench_rows";
constexpr int page_rows = 1000;

std::string env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) {
        std::fprintf(stderr, "%s is not set (bench/db/compare sets it)\n", name);
        std::exit(2);
    }
    return value;
}

// io.run() returns once no work is left, by which time the handler has filled result. restart() is
// needed because a context that has run out of work stays stopped, and a later run() would return
// at once.
template <class T>
T run_task(asio::io_context& io, Task<T> task) {
    std::optional<T> result;
    asio::co_spawn(io, std::move(task), [&](std::exception_ptr, T value) { result.emplace(std::move(value)); });
    io.restart();
    io.run();
    return std::move(*result);
}

db::DbHandle open_server(asio::io_context& io) {
    settings::DatabaseConnection record;
    record.id = "bench";
    record.driver = settings::DbDriver::postgres;
    record.host = env("BENCH_PG_HOST");
    record.port = static_cast<std::uint16_t>(std::stoi(env("BENCH_PG_PORT")));
    record.username = env("BENCH_PG_USER");
    record.database = env("BENCH_PG_DATABASE");
    auto handle = run_task(io, db::connect(record, std::nullopt, std::nullopt));
    if (!handle) {
        std::fprintf(stderr, "%s\n", handle.error().display().c_str());
        std::exit(2);
    }
    return *handle;
}

// Seconds psql takes to run the statements of `file`, its output thrown away.
double psql_seconds(const fs::path& file) {
    // -X skips the user's psqlrc, and -A with -t drops the alignment, headers and footers, so psql
    // spends little on layout.
    std::vector<std::string> argv = {"psql",
                                     "-X",
                                     "-q",
                                     "-A",
                                     "-t",
                                     "-h",
                                     env("BENCH_PG_HOST"),
                                     "-p",
                                     env("BENCH_PG_PORT"),
                                     "-U",
                                     env("BENCH_PG_USER"),
                                     "-d",
                                     env("BENCH_PG_DATABASE"),
                                     "-f",
                                     file.string(),
                                     "-o",
                                     "/dev/null"};
    std::vector<char*> raw;
    // posix_spawnp wants a null-terminated array of mutable pointers; these point into argv, which
    // must not change until the call is done.
    for (auto& arg : argv) raw.push_back(arg.data());
    raw.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, raw[0], nullptr, nullptr, raw.data(), environ) != 0) std::abort();
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A failed run would give a meaningless time, so it ends the benchmark.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void PsqlPage(benchmark::State& state) {
    const fs::path folder = fs::temp_directory_path();
    // Asks for 1,001 rows, one over the page; an extra row is what shows whether more follow.
    const std::string select = "SELECT * FROM " + std::string(table) + " LIMIT " + std::to_string(page_rows + 1) +
                               " OFFSET 0;\n";
    const fs::path one = folder / "kestrova-bench-one.sql";
    const fs::path many = folder / "kestrova-bench-many.sql";
    {
        FILE* f = std::fopen(one.c_str(), "wb");
        std::fputs(select.c_str(), f);
        std::fclose(f);
        f = std::fopen(many.c_str(), "wb");
        for (int i = 0; i < 21; ++i) std::fputs(select.c_str(), f);
        std::fclose(f);
    }
    for (auto _ : state) {
        const double single = psql_seconds(one);
        const double repeated = psql_seconds(many);
        // The start and connect cancel out and 20 queries remain: 0.25 s less 0.05 s is 0.20 s, or
        // 0.01 s a query. Noise can make the difference negative, hence the floor of zero.
        state.SetIterationTime(std::max(repeated - single, 0.0) / 20);
    }
    fs::remove(one);
    fs::remove(many);
}

void KestrovaPage(benchmark::State& state) {
    asio::io_context io;
    // Opened before the loop, so connecting is not timed.
    const db::DbHandle handle = open_server(io);
    std::string text;
    for (auto _ : state) {
        // As the table data route answers: the page's JSON text.
        auto page = run_task(io, db::browse::fetch_table_data_text(handle, {std::string(table), {}, {}, 0, page_rows}));
        if (!page) {
            state.SkipWithError(page.error().display().c_str());
            return;
        }
        text = std::move(*page);
        benchmark::DoNotOptimize(text);
    }
    // The text measured holds the same 1,000 rows as the database socket's read of this window in one piece.
    auto pieces = run_task(io, db::browse::fetch_table_data_pieces(handle, {std::string(table), {}, {}, 0, page_rows},
                                                                   page_rows, util::CancellationToken()));
    if (!pieces || pieces->pieces.size() != 1 || pieces->pieces.front().count != page_rows) {
        state.SkipWithError("the page does not hold 1,000 rows");
    } else if (text != "{\"columns\":" + pieces->columns + ",\"rows\":" + pieces->pieces.front().rows +
                           ",\"offset\":0,\"limit\":" + std::to_string(page_rows) +
                           ",\"hasMore\":" + (pieces->hasMore ? "true}" : "false}")) {
        state.SkipWithError("the page text differs from the socket's piece");
    }
    // Closing has to run on io before io is destroyed, so the context is restarted and run once
    // more.
    asio::co_spawn(io, db::close_handle(handle), asio::detached);
    io.restart();
    io.run();
}

// Manual time makes the library report what SetIterationTime was given instead of the loop's
// length.
BENCHMARK(PsqlPage)->Unit(benchmark::kMillisecond)->UseManualTime();
// Wall time, because the server's share of the work is in another process and would be missing
// from this one's CPU time.
BENCHMARK(KestrovaPage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
