// Paged search against plain rg in the same run, over a generated tree of
// 20,000 files: a common word (the page fills early and rg is ended) and a
// rare word (rg runs to its end either way). Target: paged search <= 1.3x rg.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/process.hpp"
#include "search/paged_search.hpp"

namespace fs = std::filesystem;
using namespace kestrova;

namespace {

const fs::path& tree() {
    static const fs::path root = [] {
        std::string base = (fs::temp_directory_path() / "kestrova-bench-search-XXXXXX").string();
        if (::mkdtemp(base.data()) == nullptr) std::abort();
        fs::path root = base;
        for (int i = 0; i < 20000; ++i) {
            fs::path folder = root / ("pkg" + std::to_string(i % 200)) / ("mod" + std::to_string(i % 7));
            if (i < 1400) fs::create_directories(folder);
            std::ofstream out(folder / ("file" + std::to_string(i) + ".ts"));
            for (int line = 0; line < 40; ++line) {
                out << "export function handler" << line << "(request: Request) { return request.body; }\n";
            }
            if (i % 5000 == 17) out << "const rareMarkerWord = true;\n";
        }
        return root;
    }();
    return root;
}

// Plain rg with the pattern, its output read to the end and dropped.
void run_plain_rg(const std::string& pattern) {
    platform::ProcessSpec spec;
    spec.program = "rg";
    spec.args = {"--", pattern};
    spec.cwd = tree();
    spec.std_out = platform::Stdio::pipe();
    auto process = platform::spawn(spec);
    if (!process) std::abort();
    char buffer[65536];
    while (::read(process->stdout_pipe().get(), buffer, sizeof buffer) > 0) {
    }
    process->wait_for(std::chrono::minutes(5));
}

void paged(const std::string& pattern) {
    search::PagedSearchRequest request;
    request.options.q = pattern;
    request.options.case_sensitive = true;
    auto page = search::run_rg_search(search::RgProgram::system(), tree(), request);
    if (!page) std::abort();
    benchmark::DoNotOptimize(page->matches.data());
}

void BM_PlainRg_CommonWord(benchmark::State& state) {
    for (auto _ : state) run_plain_rg("request");
}
void BM_PagedSearch_CommonWord(benchmark::State& state) {
    for (auto _ : state) paged("request");
}
void BM_PlainRg_RareWord(benchmark::State& state) {
    for (auto _ : state) run_plain_rg("rareMarkerWord");
}
void BM_PagedSearch_RareWord(benchmark::State& state) {
    for (auto _ : state) paged("rareMarkerWord");
}

BENCHMARK(BM_PlainRg_CommonWord)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PagedSearch_CommonWord)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainRg_RareWord)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PagedSearch_RareWord)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    tree();  // generated before any timing
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(tree());
    return 0;
}
