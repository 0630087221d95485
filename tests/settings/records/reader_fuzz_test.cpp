// Damaged input never crashes the readers: a valid document and a valid update
// body are mutated at random (fixed seed), and every outcome must be either a
// record that writes and reads back equal, or an error whose position lies in
// the text.

#include <gtest/gtest.h>

#include <random>

#include "fixtures.hpp"
#include "record/api.hpp"
#include "settings/partial_settings.hpp"
#include "settings/read.hpp"
#include "settings/write.hpp"

using namespace kestrova;
using namespace kestrova::settings;

namespace {

std::string mutate(std::string text, std::mt19937& rng) {
    static const std::string tokens[] = {"{",   "}",    "[",    "]",    ",",           ":",
                                         "\"",  "\\",   "null", "-",    "1e999",       "0",
                                         "\\u", "\xff", "\xc3", "\x01", "\"\\ud800\"", "18446744073709551616",
                                         " "};
    const int edits = 1 + int(rng() % 4);
    // An edit may empty the text, and the loop must stop then, because the remainder by a size of
    // zero is undefined.
    for (int e = 0; e < edits && !text.empty(); ++e) {
        // The position is below the size, so the erase, insert and resize calls are in range.
        // Lengths that reach past the end are cut off by the string itself.
        const std::size_t at = rng() % text.size();
        switch (rng() % 5) {
        case 0: text[at] = static_cast<char>(rng() % 256); break;
        case 1: text.erase(at, 1 + rng() % 8); break;
        case 2: text.insert(at, tokens[rng() % std::size(tokens)]); break;
        case 3: text.resize(at); break;
        // Copies up to 40 bytes from one place to another, which tends to produce repeated keys
        // and elements.
        case 4: text.insert(at, text.substr(rng() % text.size(), 1 + rng() % 40)); break;
        }
    }
    return text;
}

void expect_position_inside(const record::ReadError& e, std::string_view text) {
    if (e.line == 0) return;
    std::size_t lines = 1 + std::size_t(std::count(text.begin(), text.end(), '\n'));
    EXPECT_LE(e.line, lines);
    // The column is held against the length of the whole text, not of its line, so this is a loose
    // upper bound.
    EXPECT_LE(e.column, text.size());
}

}  // namespace

TEST(ReaderFuzz, DamagedSettingsFilesFailCleanly) {
    const std::string original = settings::testing::fixture("full.json");
    // A constant seed repeats the same sequence of edits, so a failure can be reproduced.
    std::mt19937 rng(20250601);
    int accepted = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string text = mutate(original, rng);
        auto r = read_settings_document(text, settings::testing::fixed_clock());
        if (!r) {
            expect_position_inside(r.error(), text);
            continue;
        }
        ++accepted;
        // An accepted document must survive a write and a second read. Both reads use a fresh
        // fixed clock, so generated ids and times cannot cause a difference.
        auto again = read_settings_document(write_settings_text(r->settings), settings::testing::fixed_clock());
        ASSERT_TRUE(again) << again.error().describe();
        // The second read is expected to come back with no messaging bridges, so they are cleared
        // on this side before the comparison.
        r->settings.messagingBridges.clear();
        EXPECT_EQ(again->settings, r->settings);
    }
    // Without this, a reader that refused every text would pass, since the round trip would never
    // run.
    EXPECT_GT(accepted, 0);
}

TEST(ReaderFuzz, DamagedUpdateBodiesFailCleanly) {
    // Object and array forms, nulls, nested records and an unknown key are mixed, so that the
    // edits reach many branches of the reader.
    const std::string original =
        R"({"terminalShellArgs":["-l"],"tabDelayMs":5,"editor":{"minimap":false},"terminal":[ "F", true ],)"
        R"("projects":[{"id":"i","path":"/p","name":"n","createdAt":"c","lastOpened":"o","icon":null}],)"
        R"("agents":[{"id":"a","name":"A","command":"c","env":{"K":"V"}}],"goalAgent":{"promptTemplates":[["d","D","x"]]},)"
        R"("sshTunnelRules":[["r","l","local",1,"h",2,true]],"databaseConnections":[{"id":"d","name":"n",)"
        R"("driver":{"redis":null},"sshTunnel":{"host":"h","user":"u","remoteHost":"r","remotePort":1}}],)"
        R"("databaseSafeModeDefault":"off","databaseCliTools":{"psqlPathOverride":"/x"},"unknown":[{"a":[1,2,{}]}]})";
    // The undamaged body must be accepted first. Otherwise the runs below would mostly repeat one
    // and the same failure.
    ASSERT_TRUE(record::from_text<PartialAppSettings>(original));
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; ++i) {
        std::string text = mutate(original, rng);
        auto r = record::from_text<PartialAppSettings>(text);
        // Accepted bodies are not examined further: here it is enough that the reader returns and
        // that its error positions are sound.
        if (!r) expect_position_inside(r.error(), text);
    }
}

TEST(ReaderFuzz, RandomBytes) {
    std::mt19937 rng(99);
    for (int i = 0; i < 20000; ++i) {
        std::string text(rng() % 64, '\0');
        // The letters suffice to spell true, false and null. The literal has 36 characters, so
        // index 36 picks its terminating zero and NUL bytes turn up too.
        for (auto& c : text) c = "{}[],:\"\\0123456789-+.eEtrufalsn \n\t\xff\xc3"[rng() % 37];
        auto r = record::from_text<PartialAppSettings>(text);
        if (!r) expect_position_inside(r.error(), text);
        auto s = read_settings_document(text, settings::testing::fixed_clock());
        if (!s) expect_position_inside(s.error(), text);
    }
}
