// CPU cost of the project file watcher: the server's CPU time while another
// process creates 20,000 files in a watched project (until every file has been
// reported), and its CPU time while nothing changes.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "watch/project_watcher.hpp"

namespace fs = std::filesystem;
using namespace kestrova::watch;
using Clock = std::chrono::steady_clock;

namespace {

// Adds user and system time over all threads of this process. RUSAGE_SELF leaves out child
// processes, so the writer's work does not show here even after it has been waited for.
double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return secs(usage.ru_utime) + secs(usage.ru_stime);
}

// Shared between the watcher's callback, which fills it, and main, which waits on `changed`. A set
// keeps a path that is reported twice from counting twice.
struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::string> created;
    bool rescanned = false;
};

constexpr int folder_count = 100;

// The writer runs as a separate process (this program started again), so its
// CPU time is not counted as the watcher's.
int create_files(const fs::path& root, int files) {
    // File i goes to folder i % 100, and the first 100 rounds each create their folder just before
    // its first file: round 50 makes d50, and file 250 later lands there too.
    for (int i = 0; i < files; ++i) {
        fs::path folder = root / ("d" + std::to_string(i % folder_count));
        if (i < folder_count) fs::create_directory(folder);
        std::ofstream(folder / ("f" + std::to_string(i) + ".txt")) << i;
    }
    return 0;
}

}  // namespace

extern char** environ;

int main(int argc, char** argv) {
    // Tested before the file count is read, since atoi would turn "--create" into 0 files.
    if (argc == 4 && std::string(argv[1]) == "--create") return create_files(argv[2], std::atoi(argv[3]));
    const int files = argc > 1 ? std::atoi(argv[1]) : 20000;
    std::string base = (fs::temp_directory_path() / "kestrova-bench-watch-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `root` may only be copied from `base` afterwards.
    if (::mkdtemp(base.data()) == nullptr) return 1;
    fs::path root = base;

    // Declared before the watcher, whose callback refers to it, so it is destroyed after the
    // watcher.
    Seen seen;
    ProjectWatcher watcher(root, [&](FileWatchMessage message) {
        auto* batch = std::get_if<ChangeBatch>(&message);
        if (!batch) return;
        std::lock_guard lock(seen.mutex);
        // Folders are left out, so that the set's size can be compared with the number of files.
        for (const auto& change : batch->changes)
            if (change.kind == ChangeKind::created && !change.isDir) seen.created.insert(change.path);
        // An empty path among the affected folders counts as a rescan. It ends the wait below,
        // even if fewer files were reported one by one.
        for (const auto& dir : batch->affected_dirs) seen.rescanned = seen.rescanned || dir.empty();
        seen.changed.notify_all();
    });
    // Let the watch start before the files come.
    std::this_thread::sleep_for(std::chrono::seconds(1));

    double cpu_before = cpu_seconds();
    auto wall_before = Clock::now();
    std::string count = std::to_string(files);
    // The strings behind these pointers must stay unchanged until posix_spawn has returned.
    char* child_argv[] = {argv[0], const_cast<char*>("--create"), base.data(), count.data(), nullptr};
    pid_t child = 0;
    if (::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, child_argv, environ) != 0) return 1;
    int status = 0;
    ::waitpid(child, &status, 0);
    {
        std::unique_lock lock(seen.mutex);
        // The condition is checked under the lock before sleeping, so batches that came while the
        // child was still running count. After 120 seconds the run goes on with what was seen and
        // exits with 1.
        seen.changed.wait_for(lock, std::chrono::seconds(120),
                              [&] { return static_cast<int>(seen.created.size()) >= files || seen.rescanned; });
    }
    double burst_cpu = cpu_seconds() - cpu_before;
    double burst_wall = std::chrono::duration<double>(Clock::now() - wall_before).count();

    double idle_before = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    double idle_cpu = cpu_seconds() - idle_before;

    std::printf("files created:            %d in %d folders\n", files, folder_count);
    std::printf("files reported:           %zu%s\n", seen.created.size(), seen.rescanned ? " (overflow: rescan)" : "");
    // Burst CPU spread over the files: 0.5 s for 20000 files prints 25.0 us per file.
    std::printf("watcher CPU during burst: %.3f s (wall %.3f s, %.1f us per file)\n", burst_cpu, burst_wall,
                burst_cpu * 1e6 / files);
    std::printf("watcher CPU idle 5 s:     %.4f s\n", idle_cpu);
    watcher.stop();
    fs::remove_all(root);
    return static_cast<int>(seen.created.size()) >= files || seen.rescanned ? 0 : 1;
}
