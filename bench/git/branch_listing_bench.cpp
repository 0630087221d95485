// The branch and tag listing of the git layer against `git for-each-ref`
// printing the same fields, on a repository of 5,000 branches and 2,000 tags.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "git/branch_list.hpp"
#include "git/branch_refs.hpp"
#include "run_command.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kestrova;
using bench::run;

constexpr int branch_count = 5'000;
constexpr int tag_count = 2'000;
// The refs share these commits in turn: each commit gets 100 branches and 40 tags.
constexpr int commit_count = 50;

// Owns a temporary repository: built in the constructor, deleted in the destructor. The
// environment variables it sets hold for the whole process, so git runs started afterwards ignore
// the machine's system and user settings.
struct ManyRefsRepo {
    fs::path root;

    ManyRefsRepo() {
        std::string pattern = (fs::temp_directory_path() / "kestrova-branch-bench-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
        run(root, {"git", "init", "-q", "-b", "main"});
        std::vector<std::string> commits;
        for (int i = 0; i < commit_count; ++i) {
            // The number changes every time, because git refuses a commit without changes.
            std::ofstream(root / "file.txt") << i << "\n";
            run(root, {"git", "add", "file.txt"});
            // The identity is given on the command line, as the global configuration is /dev/null.
            run(root, {"git", "-c", "user.name=bench", "-c", "user.email=bench@example.com", "commit", "-q", "-m",
                       std::to_string(i)});
            // Cuts off the newline after the 40 hex digits, which would otherwise break the
            // packed-refs lines.
            commits.push_back(run(root, {"git", "rev-parse", "HEAD"}).substr(0, 40));
        }
        // Written as one packed-refs file, sorted by name as git expects.
        std::map<std::string, std::string> refs;
        // branch-0, branch-50 and branch-100 all point at the first commit. The map orders names
        // by bytes, so branch-10 comes before branch-2 and all heads before the tags, as the
        // `sorted` header promises.
        for (int i = 0; i < branch_count; ++i)
            refs["refs/heads/branch-" + std::to_string(i)] = commits[std::size_t(i % commit_count)];
        for (int i = 0; i < tag_count; ++i)
            refs["refs/tags/v" + std::to_string(i)] = commits[std::size_t(i % commit_count)];
        std::ofstream packed(root / ".git" / "packed-refs");
        // `fully-peeled` lets git take a tag without a following `^` line as pointing straight at
        // a commit, which is true of these lightweight tags.
        packed << "# pack-refs with: peeled fully-peeled sorted \n";
        for (const auto& [name, commit] : refs) packed << commit << ' ' << name << '\n';
    }
    ~ManyRefsRepo() {
        std::error_code error;
        fs::remove_all(root, error);
    }
};

// Built on the first call and shared by both benchmarks, so the setup cost is paid once and stays
// outside the timed loops.
const ManyRefsRepo& repo() {
    static const ManyRefsRepo generated;
    return generated;
}

void PlainForEachRef(benchmark::State& state) {
    const fs::path root = repo().root;
    for (auto _ : state) {
        std::string out = run(root,
                              {"git", "for-each-ref", "--sort=-committerdate",
                               "--format=" + std::string(git::branch_listing_format), "refs/heads", "refs/remotes"});
        out += run(root, {"git", "for-each-ref", "--sort=-creatordate", "--format=%(refname:short)", "refs/tags"});
        benchmark::DoNotOptimize(out);
    }
}

// What the two listing routes do: both git runs through the runner, the
// parsing and the JSON of the answers.
Task<std::size_t> listings_json(fs::path root) {
    // The listings run one after the other, as the two commands of the plain benchmark do.
    auto branches = co_await git::list_branches(root);
    auto tags = co_await git::list_tags(root);
    if (!branches || !tags) std::abort();
    // The generated branches and "main".
    if (branches->size() != std::size_t(branch_count + 1) || tags->size() != std::size_t(tag_count)) std::abort();
    auto answer = nlohmann::ordered_json::array();
    for (const auto& entry : *branches) answer.push_back(git::to_json(entry));
    co_return answer.dump().size() + nlohmann::ordered_json(*tags).dump().size();
}

void ListingRoutes(benchmark::State& state) {
    const fs::path root = repo().root;
    asio::io_context io;
    std::size_t size = 0;
    for (auto _ : state) {
        asio::co_spawn(io, listings_json(root), [&](std::exception_ptr, std::size_t bytes) { size = bytes; });
        // `co_spawn` only queues the coroutine; the work happens in `run()`. That call leaves the
        // context stopped once it is out of work, so without `restart()` the second iteration
        // would return at once and measure nothing.
        io.restart();
        io.run();
    }
    benchmark::DoNotOptimize(size);
}

// Real time is needed because the git child processes do their work outside this process's own
// processor time.
BENCHMARK(PlainForEachRef)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ListingRoutes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
