// Paged search against plain rg in the same run, over a generated tree of
// 20,000 files: a common word (the page fills early and rg is ended) and a
// rare word (rg runs to its end either way). Target: paged search <= 1.3x rg.
// A page deep in a common word's matches is measured against rg with the same
// arguments whose output is only counted and which is ended after the same
// number of matches (target: <= 1.2x).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/process.hpp"
#include "search/paged_search.hpp"
#include "search/rg_command.hpp"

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

constexpr std::uint64_t deep_offset = 100'000;

// rg as the paged search runs it, read only to count its match records and
// ended once `matches` have been seen.
void run_rg_until(const std::string& pattern, std::uint64_t matches) {
    search::SearchOptions options;
    options.q = pattern;
    options.case_sensitive = true;
    platform::ProcessSpec spec;
    spec.program = "rg";
    spec.args = search::rg_arguments(options);
    spec.cwd = tree();
    spec.std_out = platform::Stdio::pipe();
    auto process = platform::spawn(spec);
    if (!process) std::abort();
    constexpr std::string_view match_start = "{\"type\":\"match\"";
    std::string pending;
    std::uint64_t seen = 0;
    char buffer[65536];
    for (ssize_t n; seen < matches && (n = ::read(process->stdout_pipe().get(), buffer, sizeof buffer)) > 0;) {
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (auto end = pending.find('\n'); end != std::string::npos && seen < matches;
             end = pending.find('\n', start)) {
            seen += std::string_view(pending).substr(start, end - start).starts_with(match_start);
            start = end + 1;
        }
        pending.erase(0, start);
    }
    process->terminate_group(std::chrono::milliseconds(200));
}

void paged(const std::string& pattern, std::uint64_t offset = 0) {
    search::PagedSearchRequest request;
    request.options.q = pattern;
    request.options.case_sensitive = true;
    request.offset = offset;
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
void BM_RgStopped_CommonWordDeepPage(benchmark::State& state) {
    for (auto _ : state) run_rg_until("request", deep_offset + search::default_page_limit + 1);
}
void BM_PagedSearch_CommonWordDeepPage(benchmark::State& state) {
    for (auto _ : state) paged("request", deep_offset);
}
void BM_PlainRg_RareWord(benchmark::State& state) {
    for (auto _ : state) run_plain_rg("rareMarkerWord");
}
void BM_PagedSearch_RareWord(benchmark::State& state) {
    for (auto _ : state) paged("rareMarkerWord");
}

BENCHMARK(BM_PlainRg_CommonWord)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PagedSearch_CommonWord)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RgStopped_CommonWordDeepPage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PagedSearch_CommonWordDeepPage)->Unit(benchmark::kMillisecond)->UseRealTime();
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
