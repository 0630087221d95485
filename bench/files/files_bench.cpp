// Whole-project path listing against `rg --files` on the same tree, and the
// throughput of a folder download as ZIP. Prints one line per measurement
// with its target; exits 1 when a target is missed.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "files/folder_zip.hpp"
#include "files/project_walk.hpp"
#include "platform/run_captured.hpp"

namespace fs = std::filesystem;
using namespace kestrova;
using Clock = std::chrono::steady_clock;

namespace {

// Creates the missing parent folders first, since opening a stream does not. An existing file is
// replaced, and the temporary stream is flushed and closed at the end of the statement.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// 50,000 files in 500 folders three levels deep; a tenth of them matched by .gitignore.
void make_tree(const fs::path& root) {
    // The folders below are named pkg, mod and d with a number, so of the two patterns only
    // `*.log` finds a match.
    write(root / ".gitignore", "*.log\nbuild/\n");
    for (int d = 0; d < 500; ++d) {
        // Integer division groups the folders: `d` = 123 lands in pkg2/mod12/d123.
        fs::path dir = root / ("pkg" + std::to_string(d / 50)) / ("mod" + std::to_string(d / 10)) /
                       ("d" + std::to_string(d));
        fs::create_directories(dir);
        for (int f = 0; f < 100; ++f) {
            // Files 0, 10, 20 and so on to 90 end in .log, ten per folder and 5,000 in the whole
            // tree.
            auto name = "file" + std::to_string(f) + (f % 10 == 0 ? ".log" : ".rs");
            std::ofstream(dir / name) << "x";
        }
    }
}

// Builds exactly `bytes` bytes of code-like text from a small vocabulary, so that the ZIP has
// repetition to compress, which evenly random bytes would lack.
std::string words(std::mt19937& rng, std::size_t bytes) {
    static const char* vocab[] = {"fn ",  "let ", "mut ",  "self",     "return ", "match ",  "Some(",
                                  "None", "=> ",  "value", "index",    "buffer",  "{\n",     "}\n",
                                  "    ", "0x1f", "42",    "\"text\"", "impl ",   "struct ", "pub ",
                                  "use ", "::",   "<T>",   "&",        ";\n"};
    std::string out;
    // The longest word has 7 characters, so the loop overshoots by at most 6 and the 16 spare
    // bytes avoid a reallocation.
    out.reserve(bytes + 16);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(vocab) - 1);
    while (out.size() < bytes) out += vocab[pick(rng)];
    out.resize(bytes);
    return out;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

template <class F>
double median_seconds(int runs, F f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        f();
        t.push_back(seconds_since(start));
    }
    std::sort(t.begin(), t.end());
    // Index 3 of 7 runs, index 1 of 3; `runs` must be at least 1.
    return t[t.size() / 2];
}

}  // namespace

int main() {
    // `mkdtemp` replaces the X's in place, so this has to be a writable array and not a pointer to
    // a literal.
    char pattern[] = "/tmp/kestrova-files-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return 2;
    fs::path base(pattern);
    bool ok = true;

    fs::path tree = base / "tree";
    make_tree(tree);
    // By default rg applies .gitignore only inside a git repository, so the tree is made one
    // before either side lists it.
    platform::ProcessSpec init{"git", {"init", "-q"}};
    init.cwd = tree;
    platform::run_captured_blocking(init, std::chrono::seconds(60), 1 << 20);
    std::size_t ours_count = 0, rg_count = 0;
    double ours = median_seconds(7, [&] { ours_count = files::walk_project_paths(tree, true).files.size(); });
    double rg = median_seconds(7, [&] {
        // `--hidden` brings in dot files such as .gitignore, and `--no-config` keeps a user's rg
        // settings from changing the result.
        platform::ProcessSpec spec{"rg", {"--files", "--hidden", "--no-config"}};
        spec.cwd = tree;
        auto run = platform::run_captured_blocking(spec, std::chrono::seconds(60), 64u << 20);
        // rg prints one path per line, so the newlines give the file count; a run that could not
        // be made counts as 0.
        rg_count = run ? static_cast<std::size_t>(std::count(run->stdout_text.begin(), run->stdout_text.end(), '\n'))
                       : 0;
    });
    double ratio = ours / rg;
    std::printf(
        "all paths of 50,000 files: ours %.1f ms (%zu files), rg --files %.1f ms (%zu files), ratio %.2f (target <= 1.5)\n",
        ours * 1e3, ours_count, rg * 1e3, rg_count, ratio);
    ok = ok && ratio <= 1.5;

    fs::path folder = base / "download";
    // The fixed seed gives repeated runs of the same build the same file contents.
    std::mt19937 rng(7);
    std::uint64_t total = 0;
    for (int i = 0; i < 200; ++i) {
        auto text = words(rng, 1 << 20);
        total += text.size();
        write(folder / ("dir" + std::to_string(i % 10)) / ("f" + std::to_string(i) + ".rs"), text);
    }
    std::uint64_t archive_bytes = 0;
    double zip = median_seconds(3, [&] {
        auto plan = files::plan_folder_zip(base.string(), "download");
        // Reset in each run, or the three runs would add up to three times the archive size.
        archive_bytes = 0;
        if (plan)
            files::write_folder_zip(
                *plan,
                [&](std::string_view b) {
                archive_bytes += b.size();
                return true;
                },
                0);
    });
    // Counts the bytes read, not the compressed ones: 200 files of 1 MiB are 209.7 MB, so the
    // target of 100 MB/s allows about 2.1 s, planning included.
    double mbps = static_cast<double>(total) / zip / 1e6;
    std::printf("folder ZIP of %.0f MB: %.2f s, %.0f MB/s, archive %.0f MB (target >= 100 MB/s)\n", total / 1e6, zip,
                mbps, archive_bytes / 1e6);
    ok = ok && mbps >= 100;

    std::error_code ec;
    // The `error_code` overload reports instead of throwing, so a failed cleanup leaves the exit
    // code alone.
    fs::remove_all(base, ec);
    return ok ? 0 : 1;
}
