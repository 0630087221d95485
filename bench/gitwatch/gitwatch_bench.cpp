// The git watcher against plain `git status` on a generated repository of
// 20,000 tracked files, clean, then with 20 and with 500 files modified (none
// for a few seconds), measured in the same run, rounds interleaved, medians
// printed:
//   - CPU per poll (this process and its git children) against the CPU of one
//     `git status` (goal: at most 1.2x);
//   - wall time from a subscription that creates the watcher to its first
//     status event against the wall time of one `git status` (goal: 1.3x).
// Usage: bench_gitwatch [rounds] [polls per round]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "git/watch/numstat_memo.hpp"
#include "git/watch/refresh_slots.hpp"
#include "git/watch/registry.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace kestrova;
using Clock = std::chrono::steady_clock;

constexpr int tracked_files = 20'000;

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// CPU seconds of this process and of its children reaped so far.
double cpu_seconds() {
    rusage self{};
    rusage children{};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    return seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) + seconds(children.ru_stime);
}

// Runs a command to its end with its output dropped; false when it failed.
bool run(const fs::path& dir, std::vector<std::string> argv) {
    std::vector<char*> raw;
    for (auto& arg : argv) raw.push_back(arg.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const bool started = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return started && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

fs::path tracked_file(const fs::path& root, int i) {
    return root / ("dir" + std::to_string(i % 200)) / ("file " + std::to_string(i) + ".txt");
}

fs::path generate_repo() {
    std::string pattern = (fs::temp_directory_path() / "kestrova-gitwatch-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    const fs::path root = pattern;
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
    run(root, {"git", "init", "-q", "-b", "main"});
    for (int i = 0; i < tracked_files; ++i) {
        fs::create_directories(tracked_file(root, i).parent_path());
        std::ofstream(tracked_file(root, i)) << "line one of " << i << "\nline two\n";
    }
    run(root, {"git", "add", "-A"});
    run(root, {"git", "-c", "user.name=bench", "-c", "user.email=bench@example.com", "-c", "gc.auto=0", "commit", "-q",
               "-m", "all"});
    run(root, {"git", "gc", "--quiet"});  // packed like a real repository, and no automatic gc during the runs
    return root;
}

// Modifies `count` evenly spread files (a file modified before stays so),
// then lets the changes age, as in a repository nobody is editing right now.
void modify_files(const fs::path& root, int count) {
    if (count == 0) return;
    for (int i = 0; i < count; ++i)
        std::ofstream(tracked_file(root, i * (tracked_files / count)), std::ios::app) << "changed\n";
    run(root, {"git", "status", "--porcelain"});  // settles the index
    std::this_thread::sleep_for(std::chrono::seconds(4));
}

// An io_context run by two threads, like a small server.
struct IoThreads {
    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(context);
    std::vector<std::thread> threads;
    IoThreads() {
        for (int i = 0; i < 2; ++i) threads.emplace_back([this] { context.run(); });
    }
    ~IoThreads() {
        work.reset();
        context.stop();
        for (auto& thread : threads) thread.join();
    }
};

template <typename Make>
void run_on(IoThreads& io, Make make) {
    std::promise<void> done;
    asio::co_spawn(io.context, std::move(make), [&](std::exception_ptr) { done.set_value(); });
    done.get_future().wait();
}

struct Sample {
    double status_cpu = 0;
    double status_wall = 0;
    double poll_cpu = 0;
    double first_status_wall = 0;
};

// Per run of plain `git status`.
void measure_git_status(const fs::path& repo, int runs, Sample& sample) {
    const double cpu_before = cpu_seconds();
    const auto wall_before = Clock::now();
    for (int i = 0; i < runs; ++i)
        if (!run(repo, {"git", "status", "--porcelain=v2", "--branch", "-uall"})) std::abort();
    sample.status_cpu = (cpu_seconds() - cpu_before) / runs;
    sample.status_wall = std::chrono::duration<double>(Clock::now() - wall_before).count() / runs;
}

// Per poll of a watcher that has already made its first full refresh.
void measure_polls(IoThreads& io, git_watcher::RefreshContext& context, int polls, Sample& sample) {
    const double cpu_before = cpu_seconds();
    for (int i = 0; i < polls; ++i) {
        run_on(io, [&]() -> Task<void> {
            co_await git_watcher::dispatch_refresh(context, std::nullopt, git_watcher::RefreshKind::status);
        });
    }
    sample.poll_cpu = (cpu_seconds() - cpu_before) / polls;
}

// From the subscription that creates the watcher to its first status event.
void measure_first_status(IoThreads& io, const fs::path& repo, Sample& sample) {
    git_watcher::RegistryOptions options{std::chrono::seconds(30), [](const fs::path&) { return false; }};
    auto registry = std::make_shared<git_watcher::GitWatcherRegistry>(io.context.get_executor(), options);
    git_watcher::PollSetting setting = []() -> Task<std::uint64_t> { co_return 30; };
    const auto started = Clock::now();
    run_on(io, [&]() -> Task<void> {
        auto receiver = co_await git_watcher::subscribe(registry, setting, "bench", repo.string());
        if (!receiver) std::abort();
        for (;;) {
            auto event = co_await receiver->recv();
            if (!event) std::abort();
            if (std::holds_alternative<git_watcher::event::Status>(**event)) break;
        }
    });
    sample.first_status_wall = std::chrono::duration<double>(Clock::now() - started).count();
    run_on(io, [&]() -> Task<void> { co_await registry->stop(); });
}

double median(std::vector<Sample> samples, double Sample::*field) {
    std::sort(samples.begin(), samples.end(), [&](const Sample& a, const Sample& b) { return a.*field < b.*field; });
    return samples[samples.size() / 2].*field;
}

struct Scenario {
    const char* name;
    int modified;  // the 20 files of a scenario are among the 500 of the next
};

void measure(const char* name, const fs::path& repo, IoThreads& io, int rounds, int polls) {
    git_watcher::EventSender tx(git_watcher::event_channel_capacity);
    git_watcher::RefreshContext context{repo.string(), tx, std::make_shared<git_watcher::RefreshSlots>(),
                                        std::make_shared<git_watcher::NumstatMemo>()};
    run_on(io, [&]() -> Task<void> {
        co_await git_watcher::dispatch_refresh(context, std::nullopt, git_watcher::RefreshKind::full);
    });
    std::vector<Sample> samples(static_cast<std::size_t>(rounds));
    for (auto& sample : samples) {
        measure_git_status(repo, polls, sample);
        measure_polls(io, context, polls, sample);
        measure_first_status(io, repo, sample);
    }
    const double status_cpu = median(samples, &Sample::status_cpu);
    const double poll_cpu = median(samples, &Sample::poll_cpu);
    const double status_wall = median(samples, &Sample::status_wall);
    const double first_status_wall = median(samples, &Sample::first_status_wall);
    std::printf("%s:\n", name);
    std::printf("  git status CPU per run (ms)            %.1f\n", status_cpu * 1e3);
    std::printf("  watch poll CPU per poll (ms)           %.1f\n", poll_cpu * 1e3);
    std::printf("  ratio poll / git status                %.2f\n", poll_cpu / status_cpu);
    std::printf("  git status wall per run (ms)           %.1f\n", status_wall * 1e3);
    std::printf("  subscribe to first status wall (ms)    %.1f\n", first_status_wall * 1e3);
    std::printf("  ratio first status / git status        %.2f\n", first_status_wall / status_wall);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int polls = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const fs::path repo = generate_repo();
    IoThreads io;
    const Scenario scenarios[] = {{"clean", 0}, {"20 files modified", 20}, {"500 files modified", 500}};
    for (const Scenario& scenario : scenarios) {
        modify_files(repo, scenario.modified);
        measure(scenario.name, repo, io, rounds, polls);
    }
    fs::remove_all(repo);
    return 0;
}
