// The first page of the commit graph (200 commits, lanes and cursor) against
// plain `git log` with the same format, on a generated history of 50,000
// commits with a merge every 50. Goal: at most 1.5 times plain git.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "git/graph_commits.hpp"
#include "git/graph_page.hpp"

// The process environment, handed on to each child; this is how the `setenv` calls in
// `GeneratedHistory` reach git.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace kestrova;

constexpr int commits = 50'000;
// Gives 1,000 side commits in 50,000. It should stay above 1, because the side commit sits at half
// this distance.
constexpr int merge_every = 50;

// Runs a command to its end with `input` on its standard input; answers its output.
std::string run(const fs::path& dir, std::vector<std::string> argv, const std::string& input = {}) {
    std::vector<char*> raw;
    for (auto& arg : argv) raw.push_back(arg.data());
    raw.push_back(nullptr);
    // The input goes through a file so that this process only has to read while the child runs.
    // Feeding a pipe and draining another in turn could leave both processes waiting on each
    // other.
    const fs::path in_file = dir / ".bench-input";
    {
        FILE* f = std::fopen(in_file.c_str(), "wb");
        std::fwrite(input.data(), 1, input.size(), f);
        std::fclose(f);
    }
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    // File actions run in the order they were added, so a relative path would be looked up inside
    // `dir`, after the change of directory.
    posix_spawn_file_actions_addopen(&actions, 0, in_file.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    pid_t pid = 0;
    if (posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    std::string out;
    char buffer[65536];
    // Ends when the last write end of the pipe closes, which is why the parent closes its own copy
    // first.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, std::size_t(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Removed before the status check, since `abort` would leave it behind.
    fs::remove(in_file);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
    return out;
}

// A main line with a side branch merged back every `merge_every` commits,
// written in one fast-import stream.
struct GeneratedHistory {
    fs::path root;

    GeneratedHistory() {
        std::string pattern = (fs::temp_directory_path() / "kestrova-graph-bench-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
        run(root, {"git", "init", "-q", "-b", "main"});
        std::string stream;
        // Marks are numbered from 1, so 0 in the two variables below can mean "no commit yet".
        int mark = 0;
        int last_main = 0;
        int last_side = 0;
        for (int i = 0; i < commits; ++i) {
            // Commits 25, 75, 125 and so on go to the side branch; 50, 100, 150 and so on merge
            // it. Commit 0 also fits the merge rhythm, but there is no side commit yet to merge.
            const bool side = i % merge_every == merge_every / 2;
            const bool merge = i % merge_every == 0 && last_side > 0;
            ++mark;
            // `data 12` is the byte count of "commit line" with its newline. Times rise by one
            // second per commit, so date order matches creation order.
            stream += "commit refs/heads/" + std::string(side ? "side" : "main") + "\nmark :" + std::to_string(mark) +
                      "\ncommitter Bench <b@example.com> " + std::to_string(1'600'000'000 + i) +
                      " +0000\ndata 12\ncommit line\n";
            // The first side commit leaves the main line; later ones continue the side branch.
            // Commit 25 (mark 26) has parent 25, commit 75 (mark 76) has parent 26, and the merge
            // at commit 50 (mark 51) has parents 50 and 26.
            const int parent = side ? (last_side ? last_side : last_main) : last_main;
            if (parent) stream += "from :" + std::to_string(parent) + "\n";
            if (merge) stream += "merge :" + std::to_string(last_side) + "\n";
            // The length covers the digits and one newline: commit 1234 writes 5 bytes to f34.txt.
            // A wrong count would make fast-import misread everything after it.
            stream += "M 644 inline f" + std::to_string(i % 100) + ".txt\ndata " +
                      std::to_string(std::to_string(i).size() + 1) + "\n" + std::to_string(i) + "\n\n";
            (side ? last_side : last_main) = mark;
        }
        run(root, {"git", "fast-import", "--quiet"}, stream);
        // fast-import writes objects and refs only, so the index and the working files are filled
        // here.
        run(root, {"git", "checkout", "-q", "main"});
    }
    ~GeneratedHistory() {
        std::error_code error;
        fs::remove_all(root, error);
    }
};

const GeneratedHistory& history() {
    static const GeneratedHistory generated;
    return generated;
}

// The baseline asks for 201 commits, one more than the 200 rows of the page it is compared with.
void PlainGitLog(benchmark::State& state) {
    const fs::path root = history().root;
    for (auto _ : state) {
        std::string out = run(
            root, {"git", "log", std::string(git::graph_format), "--topo-order", "--parents", "--all", "-201"});
        benchmark::DoNotOptimize(out);
    }
}

void FirstGraphPage(benchmark::State& state) {
    const fs::path root = history().root;
    asio::io_context io;
    std::size_t rows = 0;
    for (auto _ : state) {
        // Made afresh in every iteration, because the call below moves it away.
        git::GraphPageRequest request;
        request.limit = 200;
        // A failed page sets `rows` to 0, which the check after the loop reports as an error.
        asio::co_spawn(io, git::log_graph_page(root, std::move(request)),
                       [&](std::exception_ptr, auto page) { rows = page ? page->rows.size() : 0; });
        io.restart();
        io.run();
    }
    if (rows != 200) state.SkipWithError("the page does not hold 200 commits");
}

BENCHMARK(PlainGitLog)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FirstGraphPage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
