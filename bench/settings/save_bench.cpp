// The settings store under load: one save of a 1,000-project document (write,
// flush, rename), and the answer of GET /api/settings for the same document.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "settings/store.hpp"
#include "settings/write.hpp"

namespace {

using namespace kestrova;

// Starts from the default settings and adds 1,000 projects, each with one session that points to
// it. All values derive from the index or are fixed, so the generated entries are identical from
// run to run.
settings::AppSettings thousand_projects() {
    auto doc = settings::default_settings();
    for (int i = 0; i < 1000; ++i) {
        settings::SettingsProject p;
        // The offset keeps the last group at twelve digits for each index: i = 7 gives
        // 100000000007, so all ids have the same length.
        p.id = "0b9e5c1e-8d5f-4c1a-9a7e-" + std::to_string(100000000000 + i);
        p.name = "project-" + std::to_string(i);
        p.path = "/home/user/src/project-" + std::to_string(i);
        p.createdAt = p.lastOpened = "2024-05-01 09:03:07";
        p.sortOrder = i;
        doc.projects.push_back(std::move(p));
        settings::SettingsSession s;
        s.id = "session-" + std::to_string(i);
        // The project was moved into the document above, so its id is read back from there rather
        // than from p.
        s.projectId = doc.projects.back().id;
        s.title = "Claude";
        s.createdAt = s.updatedAt = "2024-05-01 09:03:07";
        doc.sessions.push_back(std::move(s));
    }
    return doc;
}

class TempFolder {
public:
    TempFolder() {
        // mkdtemp overwrites the six X characters in place, so the template has to be a writable
        // string.
        std::string tmpl = (std::filesystem::temp_directory_path() / "kestrova-bench-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

void SaveThousandProjects(benchmark::State& state) {
    TempFolder dir;
    // Built before the loop so that only the saving is timed, not the making of the document.
    const auto doc = thousand_projects();
    const auto file = dir.path() / "settings.json";
    for (auto _ : state) {
        auto saved = settings::save_settings(doc, file);
        if (!saved) state.SkipWithError(saved.error().message.c_str());
    }
    state.counters["bytes"] = double(std::filesystem::file_size(file));
}
BENCHMARK(SaveThousandProjects)->Unit(benchmark::kMillisecond);

void AnswerThousandProjects(benchmark::State& state) {
    const auto doc = thousand_projects();
    // DoNotOptimize keeps the compiler from dropping an answer that nothing else reads.
    for (auto _ : state) benchmark::DoNotOptimize(settings::settings_answer_json(doc));
}
BENCHMARK(AnswerThousandProjects)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
