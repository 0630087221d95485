/*
 * Runs the check-layers script over small source trees written to a temporary folder, then over
 * the server's own sources. Each case adds one file to a tree that obeys the rules, so a failure
 * can be traced to that file's includes. The script's verdict must match what the case expects,
 * and its output must contain the expected report.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script_check.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::test {
namespace {

ScriptCheck check_layers(const std::filesystem::path& src) { return run_script_check("check-layers", {src.string()}); }

// The path is relative to the src folder of the written tree, so CMakeLists.txt lands where the
// script looks for the handed units.
struct SourceFile {
    std::string path;
    std::string text;
};

// A tree of every layer in which each file includes the layer before it, with
// a database folder whose sub-folders use the driver, and the build's list of
// the units that speak a client library.
std::vector<SourceFile> sound_tree() {
    // Some entries look like violations and must pass: pg_client.cpp and pg_module.hpp in
    // db/driver include db/query and db/schema, which themselves include db/driver, without this
    // counting as a cycle. Included files need not exist, as with git/other.hpp. The last CMake
    // call runs over two lines, so db/jobs/snapshot.cpp is found only if the whole call is read.
    return {
        {"util/u.hpp", "#pragma once\n"},
        {"http/h.hpp", "#include \"util/u.hpp\"\n#include \"nlohmann/json.hpp\"\n#include <boost/beast/http.hpp>\n"},
        {"git/g.hpp", "#include \"http/h.hpp\"\n#include \"git/other.hpp\"\n"},
        {"terminal/t.hpp", "#include \"git/g.hpp\"\n"},
        {"db/error.hpp", "#include \"util/u.hpp\"\n"},
        {"db/registry.cpp", "#include \"db/query/q.hpp\"\n"},
        {"db/driver/d.hpp", "#include \"db/error.hpp\"\n"},
        {"db/driver/pg_client.cpp", "#include <libpq-fe.h>\n#include \"db/query/q.hpp\"\n"},
        {"db/driver/pg_module.hpp", "#include \"db/schema/s.hpp\"\n"},
        {"db/driver/redis.hpp", "#include <hiredis/hiredis.h>\n"},
        {"db/query/q.hpp", "#include \"db/driver/d.hpp\"\n#include \"db/driver/pg_module.hpp\"\n"},
        {"db/schema/s.hpp", "#include \"db/driver/d.hpp\"\n#include \"db/query/q.hpp\"\n"},
        {"routes/r.hpp", "#include \"terminal/t.hpp\"\n"},
        {"routes/db/register.hpp", "#include \"routes/r.hpp\"\n#include \"routes/git/answers.hpp\"\n"},
        {"app/a.cpp", "#include \"routes/r.hpp\"\n"},
        {"main.cpp", "#include \"app/a.hpp\"\n"},
        {"CMakeLists.txt",
         "kestrova_module_sources(postgres db/driver/pg_client.cpp)\n"
         "kestrova_client_includes(\"${HIREDIS_INCLUDE_DIRS}\" db/driver/redis.cpp\n  db/jobs/snapshot.cpp)\n"}};
}

TEST(CheckLayers, RefusesEveryIncludeThatBreaksARule) {
    struct Case {
        std::string name;
        SourceFile added;    // joins the sound tree
        std::string report;  // empty: the check passes
    };
    const Case cases[] = {
        {"sound tree", {"util/v.hpp", "#include \"util/u.hpp\"\n"}, ""},
        {"base library uses http",
         {"util/w.cpp", "#include \"http/h.hpp\"\n"},
         "src/util/w.cpp:1: util (base libraries) includes http/h.hpp (http)"},
        {"http uses a subsystem",
         {"http/x.cpp", "\n#include \"git/g.hpp\"\n"},
         "src/http/x.cpp:2: http (http) includes git/g.hpp (subsystems)"},
        {"subsystem uses routes",
         {"git/e.hpp", "#  include \"routes/r.hpp\"\n"},
         "src/git/e.hpp:1: git (subsystems) includes routes/r.hpp (routes)"},
        {"routes use app",
         {"routes/files/f.cpp", "#include \"app/app_state.hpp\"\n"},
         "src/routes/files/f.cpp:1: routes (routes) includes app/app_state.hpp (app)"},
        {"subsystems in a cycle",
         {"git/cycle.cpp", "#include \"terminal/t.hpp\"\n"},
         "subsystem folders include each other in a cycle:"},
        {"sub-folders in a cycle",
         {"db/query/back.cpp", "#include \"db/schema/s.hpp\"\n"},
         "sub-folders of db/ include each other in a cycle:"},
        {"route areas in a cycle",
         {"routes/git/answers.hpp", "#include \"routes/db/register.hpp\"\n"},
         "sub-folders of routes/ include each other in a cycle:"},
        {"Beast outside http",
         {"git/b.cpp", "#include <boost/beast/core.hpp>\n"},
         "src/git/b.cpp:1: includes <boost/beast/core.hpp>: Beast belongs to http/"},
        {"client library in a unit it was not handed to",
         {"db/query/pg.cpp", "#include \"db/query/q.hpp\"\n#include <libpq-fe.h>\n"},
         "src/db/query/pg.cpp:2: includes <libpq-fe.h>, which src/CMakeLists.txt does not hand to this unit"},
        {"client library in a handed unit", {"db/jobs/snapshot.cpp", "#include <hiredis/hiredis.h>\n"}, ""},
    };
    for (const auto& c : cases) {
        // A new folder for each case keeps one case's added file from breaking the next.
        TempDir dir;
        auto tree = sound_tree();
        tree.push_back(c.added);
        for (const auto& file : tree) write_file(dir / "src" / file.path, file.text);
        auto result = check_layers(dir / "src");
        // An empty report means the script must pass, so both a missed violation and a false alarm
        // fail here, with the case name and the script's output shown.
        EXPECT_EQ(result.passed, c.report.empty()) << c.name << "\n" << result.output;
        if (!c.report.empty()) {
            EXPECT_NE(result.output.find(c.report), std::string::npos) << c.name << "\n" << result.output;
        }
    }
}

TEST(CheckLayers, TheServerSourcesKeepTheLayers) {
    // Here the rules are applied to the real tree, so a new include that breaks a layer fails the
    // test suite.
    auto result = check_layers(source_dir() / "src");
    EXPECT_TRUE(result.passed) << result.output;
}

}  // namespace
}  // namespace kestrova::test
