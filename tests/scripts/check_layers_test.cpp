#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script_check.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::test {
namespace {

ScriptCheck check_layers(const std::filesystem::path& src) { return run_script_check("check-layers", {src.string()}); }

struct SourceFile {
    std::string path;
    std::string text;
};

// A tree of every layer in which each file includes the layer before it.
std::vector<SourceFile> sound_tree() {
    return {{"util/u.hpp", "#pragma once\n"},
            {"http/h.hpp", "#include \"util/u.hpp\"\n#include \"nlohmann/json.hpp\"\n"},
            {"git/g.hpp", "#include \"http/h.hpp\"\n#include \"git/other.hpp\"\n"},
            {"terminal/t.hpp", "#include \"git/g.hpp\"\n"},
            {"routes/r.hpp", "#include \"terminal/t.hpp\"\n"},
            {"app/a.cpp", "#include \"routes/r.hpp\"\n"},
            {"main.cpp", "#include \"app/a.hpp\"\n"}};
}

TEST(CheckLayers, RefusesEveryIncludeThatPointsUpAndEveryCycle) {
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
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto tree = sound_tree();
        tree.push_back(c.added);
        for (const auto& file : tree) write_file(dir / "src" / file.path, file.text);
        auto result = check_layers(dir / "src");
        EXPECT_EQ(result.passed, c.report.empty()) << c.name << "\n" << result.output;
        if (!c.report.empty())
            EXPECT_NE(result.output.find(c.report), std::string::npos) << c.name << "\n" << result.output;
    }
}

TEST(CheckLayers, TheServerSourcesKeepTheLayers) {
    auto result = check_layers(source_dir() / "src");
    EXPECT_TRUE(result.passed) << result.output;
}

}  // namespace
}  // namespace kestrova::test
