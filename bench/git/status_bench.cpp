// The status computation of the git layer against plain `git status` on a
// generated repository of 20,000 tracked files with 500 modified.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "git/porcelain.hpp"
#include "git/probes.hpp"
#include "git/runner.hpp"
#include "git/status_read.hpp"
#include "git/untracked_lines.hpp"
#include "run_command.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kestrova;
using bench::run;

constexpr int tracked_files = 20'000;
// Must divide `tracked_files` evenly, as the setup uses the quotient as its step and the
// benchmarks check for exactly this number.
constexpr int modified_files = 500;

// Owns the temporary repository from constructor to destructor. The files are committed first and
// changed afterwards, so the changes show up as unstaged.
struct GeneratedRepo {
    fs::path root;

    GeneratedRepo() {
        std::string pattern = (fs::temp_directory_path() / "kestrova-status-bench-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
        run(root, {"git", "init", "-q", "-b", "main"});
        for (int i = 0; i < tracked_files; ++i) {
            // Spreads 100 files over each of 200 folders; `i` = 241 becomes "dir41/file 241.txt".
            // The space in the name makes the paths need care when output is parsed.
            const fs::path file = root / ("dir" + std::to_string(i % 200)) / ("file " + std::to_string(i) + ".txt");
            fs::create_directories(file.parent_path());
            std::ofstream(file) << "line one of " << i << "\nline two\n";
        }
        run(root, {"git", "add", "-A"});
        run(root, {"git", "-c", "user.name=bench", "-c", "user.email=bench@example.com", "commit", "-q", "-m", "all"});
        // The step is 20,000 / 500 = 40, so files 0, 40, 80 and so on to 19,960 change. As 40
        // divides 200, they all lie in five folders: dir0, dir40, dir80, dir120 and dir160.
        for (int i = 0; i < tracked_files; i += tracked_files / modified_files) {
            const fs::path file = root / ("dir" + std::to_string(i % 200)) / ("file " + std::to_string(i) + ".txt");
            // Appending keeps the two committed lines, so each file differs by one added line.
            std::ofstream(file, std::ios::app) << "changed\n";
        }
        run(root, {"git", "status", "--porcelain"});  // settle the index once
    }
    ~GeneratedRepo() {
        std::error_code error;
        fs::remove_all(root, error);
    }
};

// The local static is built once, however often the benchmark library calls a benchmark function
// while it settles the number of iterations.
const GeneratedRepo& repo() {
    static const GeneratedRepo generated;
    return generated;
}

// The baseline for `StatusComputation`: the same git arguments, with the output collected but not
// parsed.
void PlainGitStatus(benchmark::State& state) {
    const fs::path root = repo().root;
    for (auto _ : state) {
        std::string out = run(root, {"git", "status", "--porcelain=v2", "--branch", "-uall"});
        benchmark::DoNotOptimize(out);
    }
}

// What the status route and the watcher do with one status: run git through
// the runner, read its output, probe the merge state, count untracked lines
// and write the record's JSON.
Task<std::string> status_json(fs::path root) {
    // `-uall` lists untracked files one by one instead of folding them into their folder, which
    // the line count below depends on.
    git::Args args{"status", "--porcelain=v2", "--branch", "-uall"};
    auto output = co_await git::run_git(root, std::move(args));
    if (!output) std::abort();
    auto status = git::status::status_from_porcelain(git::status::parse_porcelain_v2(*output),
                                                     git::is_merging(root / ".git"));
    // Works on `status.untracked` in place, so it has to come before the record is turned into
    // JSON. This repository has no untracked files, so the step adds little to the time measured
    // here.
    git::status::count_untracked_lines(status.untracked, root);
    co_return git::status::to_json(status).dump();
}

// Each iteration drives one coroutine to its end on this thread: `co_spawn` queues it, `restart()`
// clears the stopped state left by the previous `run()`, and `run()` returns when the work is
// done.
void StatusComputation(benchmark::State& state) {
    const fs::path root = repo().root;
    asio::io_context io;
    std::string json;
    for (auto _ : state) {
        asio::co_spawn(io, status_json(root), [&](std::exception_ptr, std::string text) { json = std::move(text); });
        io.restart();
        io.run();
    }
    // Checks the last iteration's answer outside the timed loop, so that a fast but wrong result
    // is reported as an error and not as a good time.
    if (nlohmann::json::parse(json)["unstaged"].size() != modified_files)
        state.SkipWithError("unexpected number of modified files");
}

// The peer of the status route: git's status and its two numstat diffs.
void PlainGitStatusWithNumstats(benchmark::State& state) {
    const fs::path root = repo().root;
    for (auto _ : state) {
        std::string out = run(root, {"git", "status", "--porcelain=v2", "--branch", "-uall"});
        out += run(root, {"git", "diff", "--numstat"});
        // Nothing is staged here, so this prints nothing, but the process start and the index read
        // still count.
        out += run(root, {"git", "diff", "--cached", "--numstat"});
        benchmark::DoNotOptimize(out);
    }
}

// The whole status route behind HTTP: status run, state probes, hooks query,
// both numstat diffs side by side, JSON.
Task<std::string> full_status_json(fs::path root) {
    auto status = co_await git::status::read_full_status(root, root, false);
    if (!status) std::abort();
    co_return git::status::to_json(*status).dump();
}

// To be read against `PlainGitStatusWithNumstats`, whose three commands run strictly one after
// another.
void StatusRoute(benchmark::State& state) {
    const fs::path root = repo().root;
    asio::io_context io;
    std::string json;
    for (auto _ : state) {
        asio::co_spawn(io, full_status_json(root),
                       [&](std::exception_ptr, std::string text) { json = std::move(text); });
        io.restart();
        io.run();
    }
    const auto unstaged = nlohmann::json::parse(json)["unstaged"];
    // The size is tested first, so `unstaged[0]` is read only when entries exist. The "additions"
    // field shows that line counts reached the record, which plain status output does not contain.
    if (unstaged.size() != modified_files || !unstaged[0].contains("additions"))
        state.SkipWithError("unexpected status record");
}

// Wall time is reported for all four, since much of the work is done by git in child processes.
BENCHMARK(PlainGitStatus)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PlainGitStatusWithNumstats)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(StatusRoute)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(StatusComputation)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
