// Reading and writing a large settings document (1,000 projects, 5,000 session
// tabs, 200 database connections) against a plain parse and dump of the same
// text with the JSON library. Target: our read + write within twice the plain
// parse + dump.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "record/api.hpp"
#include "settings/partial_settings.hpp"
#include "settings/read.hpp"
#include "settings/write.hpp"

using namespace kestrova;
using namespace kestrova::settings;

namespace {

// Adding 100000 keeps the number at six digits for the indexes used here, so the ids of one list
// all have the same length: id("session", 7) gives "session-100007" and id("session", 4999) gives
// "session-104999".
std::string id(const char* prefix, int i) { return std::string(prefix) + "-" + std::to_string(100000 + i); }

// Starts from the defaults and fills three lists from the loop index alone, without randomness or
// the current time, so the lists are identical from run to run and timings can be compared.
AppSettings generated_settings() {
    AppSettings s = default_settings();
    for (int i = 0; i < 1000; ++i) {
        SettingsProject p;
        p.id = id("project", i);
        p.path = "/home/dev/src/project-" + std::to_string(i);
        p.name = "project-" + std::to_string(i);
        p.sortOrder = i;
        p.createdAt = p.lastOpened = "2025-01-02 03:04:05";
        if (i % 3 == 0) p.icon = "folder";
        // Project 20, for example, names "project-100019" as its parent. As i - 1 is never a
        // multiple of ten, a parent never has a parent of its own.
        if (i % 10 == 0) {
            p.parentProjectId = id("project", i - 1);
            p.worktreeName = "wt-" + std::to_string(i);
            p.status = "ready";
        }
        s.projects.push_back(std::move(p));
    }
    for (int i = 0; i < 5000; ++i) {
        SettingsSession t;
        t.id = id("session", i);
        // The modulo gives each project five sessions: project 3 owns sessions 3, 1003, 2003, 3003
        // and 4003. It must stay within the number of projects generated above, or sessions would
        // point at ids that don't exist.
        t.projectId = id("project", i % 1000);
        // The curly quotes put non-ASCII characters in every title, so the readers and writers
        // can't stay on a pure ASCII path.
        t.title = "Session “" + std::to_string(i) + "”";
        t.tabOrder = i % 5;
        t.cliType = i % 2 ? "claude" : "auggie";
        // Only odd sessions carry the agent fields. Half the list therefore has these members at
        // their defaults, and both shapes of record are measured.
        if (i % 2) {
            t.agentId = "claude-acp";
            t.connectionMode = "acp";
            t.acpSessionId = id("acp", i);
        }
        t.createdAt = t.updatedAt = "2025-01-02 03:04:05";
        s.sessions.push_back(std::move(t));
    }
    for (int i = 0; i < 200; ++i) {
        DatabaseConnection c;
        c.id = id("db", i);
        c.name = "Database " + std::to_string(i);
        // The cast checks nothing, so DbDriver has to keep valid values for 0 to 5.
        c.driver = static_cast<DbDriver>(i % 6);
        c.host = "db" + std::to_string(i) + ".internal";
        // The highest port is 5432 + 199 = 5631, well inside 16 bits.
        c.port = static_cast<std::uint16_t>(5432 + i);
        c.username = "app";
        c.passwordKeychainRef = "db:" + c.id;
        c.tags = {"prod", "eu"};
        if (i % 4 == 0) {
            // The tunnel has to be created before the lines below write through it; 50 of the 200
            // connections get one.
            c.sshTunnel = DatabaseSshTunnel{};
            c.sshTunnel->host = "bastion";
            c.sshTunnel->user = "ops";
            c.sshTunnel->remoteHost = "10.0.0.1";
            c.sshTunnel->remotePort = 5432;
        }
        c.safeMode = DatabaseSafeMode::read_only;
        c.createdAt = c.updatedAt = "2025-01-02 03:04:05";
        s.databaseConnections.push_back(std::move(c));
    }
    return s;
}

// The text is built once, on the first call, and later calls only return the reference, which is
// why the timed loops can call this directly. The text comes from our own writer, so every
// benchmark reads the layout that writer produces.
const std::string& document_text() {
    static const std::string text = write_settings_text(generated_settings());
    return text;
}

// The update body with the same three lists, read by the streaming reader.
const std::string& update_body_text() {
    // Goes through the JSON library to copy the lists out of the full document, so both inputs
    // hold the same records. dump() without an indent gives compact text, unlike the dump(2) used
    // in the baselines.
    static const std::string text = [] {
        auto v = nlohmann::ordered_json::parse(document_text());
        nlohmann::ordered_json body;
        body["projects"] = v["projects"];
        body["sessions"] = v["sessions"];
        body["databaseConnections"] = v["databaseConnections"];
        return body.dump();
    }();
    return text;
}

// Fixed strings make any id or time the reader asks for nearly free and equal on every read, so
// their generation doesn't blur the timing.
MigrationClock clock() {
    return MigrationClock{[] { return std::string("id"); }, [] { return std::string("now"); }};
}

// The baseline for ReadAndWriteSettings. DoNotOptimize keeps the compiler from discarding the
// unused result. The byte count takes the document once per iteration, although it is both parsed
// and dumped.
void PlainParseAndDump(benchmark::State& state) {
    for (auto _ : state) {
        auto v = nlohmann::ordered_json::parse(document_text());
        std::string out = v.dump(2);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(document_text().size()));
}

// The parsed value is destroyed at the end of each pass, so freeing the tree is part of the
// measured time.
void PlainParse(benchmark::State& state) {
    for (auto _ : state) {
        auto v = nlohmann::ordered_json::parse(document_text());
        benchmark::DoNotOptimize(v);
    }
}

void PlainDump(benchmark::State& state) {
    // Parsed outside the loop, so only the dump is timed.
    auto v = nlohmann::ordered_json::parse(document_text());
    for (auto _ : state) {
        std::string out = v.dump(2);
        benchmark::DoNotOptimize(out);
    }
}

void ReadAndWriteSettings(benchmark::State& state) {
    for (auto _ : state) {
        auto r = read_settings_document(document_text(), clock());
        std::string out = write_settings_text(r->settings);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(document_text().size()));
}

void ReadSettings(benchmark::State& state) {
    for (auto _ : state) {
        auto r = read_settings_document(document_text(), clock());
        benchmark::DoNotOptimize(r);
    }
}

void WriteSettings(benchmark::State& state) {
    // As in PlainDump, the input is prepared before the loop and the read isn't timed.
    auto r = read_settings_document(document_text(), clock());
    for (auto _ : state) {
        std::string out = write_settings_text(r->settings);
        benchmark::DoNotOptimize(out);
    }
}

// Appears only in the console table; main() derives no ratio from it.
void AnswerSettings(benchmark::State& state) {
    auto r = read_settings_document(document_text(), clock());
    for (auto _ : state) {
        std::string out = settings_answer_json(r->settings);
        benchmark::DoNotOptimize(out);
    }
}

void ReadUpdateBody(benchmark::State& state) {
    for (auto _ : state) {
        auto r = record::from_text<PartialAppSettings>(update_body_text());
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(update_body_text().size()));
}

void PlainParseUpdateBody(benchmark::State& state) {
    for (auto _ : state) {
        auto v = nlohmann::ordered_json::parse(update_body_text());
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(update_body_text().size()));
}

// Each benchmark is registered under its function name, and main() looks the times up by those
// names: after a rename the matching ratio line would silently vanish. Both sides of a ratio also
// need the same unit, because the stored times are scaled to it.
BENCHMARK(PlainParseAndDump)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainParse)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainDump)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadAndWriteSettings)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadSettings)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteSettings)->Unit(benchmark::kMillisecond);
BENCHMARK(AnswerSettings)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadUpdateBody)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainParseUpdateBody)->Unit(benchmark::kMillisecond);

// Keeps the mean real time of each benchmark to print the comparison.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // With repetitions, several results share one run name. Each overwrites the one before, and
    // the mean arrives after the single runs, so it is the value that stays. Other aggregates,
    // such as the median, are skipped.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (r.run_type == Run::RT_Iteration || r.aggregate_name == "mean")
                times[r.run_name.str()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Printing the sizes also builds both texts here, before any benchmark runs, so their
    // generation never falls into a timed loop.
    std::printf("document: %zu bytes; update body: %zu bytes\n", document_text().size(), update_body_text().size());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ours = reporter.times.find("ReadAndWriteSettings");
    auto plain = reporter.times.find("PlainParseAndDump");
    // A benchmark left out by a command line filter has no entry, and its ratio is then skipped.
    // With 12 ms against 8 ms this prints 1.50.
    if (ours != reporter.times.end() && plain != reporter.times.end() && plain->second > 0)
        std::printf("read + write / plain parse + dump = %.2f (target <= 2.00)\n", ours->second / plain->second);
    auto read = reporter.times.find("ReadSettings");
    auto parse = reporter.times.find("PlainParse");
    auto write = reporter.times.find("WriteSettings");
    auto dump = reporter.times.find("PlainDump");
    if (read != reporter.times.end() && parse != reporter.times.end() && write != reporter.times.end() &&
        dump != reporter.times.end())
        std::printf("read / plain parse = %.2f, write / plain dump = %.2f\n", read->second / parse->second,
                    write->second / dump->second);
    auto body = reporter.times.find("ReadUpdateBody");
    auto body_plain = reporter.times.find("PlainParseUpdateBody");
    if (body != reporter.times.end() && body_plain != reporter.times.end() && body_plain->second > 0)
        std::printf("update body read / plain parse = %.2f\n", body->second / body_plain->second);
    benchmark::Shutdown();
    return 0;
}
