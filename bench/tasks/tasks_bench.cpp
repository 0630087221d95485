// Project-wide task discovery on a generated monorepo of 300 packages (npm
// packages, Cargo crates and Makefile folders mixed). Prints the median with
// its target; exits 1 when the target is missed.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tasks/discovery.hpp"

namespace fs = std::filesystem;
using namespace kestrova;
using Clock = std::chrono::steady_clock;

namespace {

// Creates the parent folders first, so make_monorepo can write its files in any order. An empty
// text still leaves an empty file.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// 100 npm packages, 100 Cargo crates and 100 Makefile folders, each with a few
// tasks, declared through package.json workspaces, the Cargo workspace and pnpm.
void make_monorepo(const fs::path& root) {
    write(root / "package.json", R"({"name":"mono","workspaces":["packages/*"],"scripts":{"build":"turbo build"}})");
    write(root / "Cargo.toml", "[workspace]\nmembers = [\n  \"crates/*\",\n]\n");
    write(root / "pnpm-workspace.yaml", "packages:\n  - 'tools/*'\n");
    write(root / "Makefile", "all: build\nbuild:\n\tnpm run build\n");
    for (int i = 0; i < 100; ++i) {
        const std::string n = std::to_string(i);
        // The separator comes before each script but the first, which leaves no trailing comma and
        // keeps the JSON valid.
        std::string scripts;
        for (int s = 0; s < 8; ++s)
            scripts += (s ? ",\n    " : "\n    ") + ("\"task" + std::to_string(s) + "\": \"node x\"");
        write(root / "packages" / ("pkg" + n) / "package.json",
              "{\n  \"name\": \"pkg" + n + "\",\n  \"scripts\": {" + scripts + "\n  }\n}\n");
        write(root / "packages" / ("pkg" + n) / "src/index.js", "");
        write(root / "crates" / ("crate" + n) / "Cargo.toml", "[package]\nname = \"crate" + n + "\"\n");
        // Crates carry a Makefile beside Cargo.toml, and tools a deno.json beside the Makefile, so
        // one folder can declare tasks in two formats.
        write(root / "crates" / ("crate" + n) / "Makefile", "test:\n\tcargo test\nlint:\n\tcargo clippy\n");
        std::string rules;
        // Ten rules for each tool; the first is "target0: dep" with the tab-indented recipe "echo
        // 0".
        for (int r = 0; r < 10; ++r)
            rules += "target" + std::to_string(r) + ": dep\n\techo " + std::to_string(r) + "\n";
        write(root / "tools" / ("tool" + n) / "Makefile", rules);
        write(root / "tools" / ("tool" + n) / "deno.json", R"({"tasks":{"dev":"deno run main.ts"}})");
    }
}

}  // namespace

int main() {
    char pattern[] = "/tmp/kestrova-tasks-bench-XXXXXX";
    // Exit code 2 marks a failed setup, apart from the 1 that a missed target returns.
    if (!::mkdtemp(pattern)) return 2;
    fs::path root(pattern);
    make_monorepo(root);

    std::size_t groups = 0, tasks = 0;
    std::vector<double> times;
    for (int run = 0; run < 9; ++run) {
        // The clock covers the scan alone; counting the tasks happens after the time is taken.
        auto start = Clock::now();
        auto found = tasks::scan_task_groups(root.string());
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        groups = found.size();
        // Reset in each run, so the printed count is that of the last scan and not the sum of
        // nine.
        tasks = 0;
        for (const auto& g : found) tasks += g.tasks.size();
    }
    std::sort(times.begin(), times.end());
    // With nine sorted times the index is 9 / 2 = 4, the fifth value, so a slow first run cannot
    // shift the result much.
    const double median_ms = times[times.size() / 2] * 1e3;
    std::printf("task discovery, monorepo of 300 packages: %.1f ms (%zu groups, %zu tasks) (target <= 200 ms)\n",
                median_ms, groups, tasks);

    // With an error code, remove_all reports a failed cleanup without throwing, so it cannot
    // change the exit status.
    std::error_code ec;
    fs::remove_all(root, ec);
    return median_ms <= 200 ? 0 : 1;
}
