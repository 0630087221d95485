// The task detectors, one kind of task file each.

#include <gtest/gtest.h>

#include "record/engine.hpp"
#include "support/temp_dir.hpp"
#include "tasks/detectors.hpp"

namespace {

using namespace kestrova;
using namespace kestrova::tasks;
namespace fs = std::filesystem;
using test::write_file;

// Gives each test its own temporary folder as the project. The commands helper flattens a task to
// "command@line", so one comparison checks the order, the command text and the line it was found
// on.
class Detectors : public ::testing::Test {
protected:
    std::string project() const { return tmp_.path().string(); }
    void write(const std::string& rel, std::string_view text) { write_file(tmp_.path() / rel, text); }
    static std::vector<std::string> commands(const std::vector<DiscoveredTask>& tasks) {
        std::vector<std::string> out;
        for (const auto& t : tasks) out.push_back(t.command + "@" + std::to_string(t.line));
        return out;
    }

private:
    test::TempDir tmp_;
};

using Commands = std::vector<std::string>;

TEST(TaskHelpers, KeyLinesSegmentsAndBinaryPaths) {
    EXPECT_EQ(find_key_line("{\n  \"name\": \"x\",\n  \"scripts\": {\n    \"dev\": \"vite\"\n  }\n}", "scripts", "dev"),
              4u);
    EXPECT_EQ(find_key_line("{\"dev\": 1}", "scripts", "dev"), 0u);
    // The key has to come after its section, so a "dev" ahead of "scripts" does not count, even on
    // the same line.
    EXPECT_EQ(find_key_line("{\"dev\": 1, \"scripts\": {}}", "scripts", "dev"), 0u);
    EXPECT_EQ(last_path_segment("a/b\\c.txt"), "c.txt");
    EXPECT_EQ(last_path_segment("justfile"), "justfile");
    EXPECT_EQ(last_path_segment("dir/"), "");
    // Slash and backslash compare as equal, but a leading "./" is not stripped, so the next call
    // finds no match.
    EXPECT_EQ(bin_name_for_path("src/bin/tool.rs", "src\\bin\\tool.rs", "tool"), "tool");
    EXPECT_EQ(bin_name_for_path("src/bin/tool.rs", "./src/bin/tool.rs", "tool"), std::nullopt);
    EXPECT_EQ(bin_name_for_path(std::nullopt, "a", "b"), std::nullopt);
}

TEST(TaskHelpers, NamesFromFilesAreQuotedWhenTheyHoldMoreThanPlainCharacters) {
    // Every character here besides the letters and digits is one that needs no quoting; a space,
    // semicolon, tilde, dollar sign, parenthesis or quote in the cases below puts the whole word
    // in single quotes.
    EXPECT_EQ(shell_word("build:prod/x@1+2=3._-"), "build:prod/x@1+2=3._-");
    EXPECT_EQ(shell_word("dev server"), "'dev server'");
    EXPECT_EQ(shell_word("a;rm -rf ~"), "'a;rm -rf ~'");
    // A single quote cannot be escaped inside single quotes, so the word is closed, an escaped
    // quote added, and the quoting opened again.
    EXPECT_EQ(shell_word("it's"), "'it'\\''s'");
    EXPECT_EQ(shell_word("$(id)"), "'$(id)'");
    EXPECT_EQ(shell_word(""), "''");
}

TEST(TaskRecords, ArgsIsWrittenOnlyWhenTrue) {
    // A false args leaves the key out altogether, while a line of 0 is still written.
    EXPECT_EQ(record::to_json_text(DiscoveredTask{"a", "x", 0, false}), R"({"name":"a","command":"x","line":0})");
    EXPECT_EQ(record::to_json_text(DiscoveredTask{"a", "x", 3, true}),
              R"({"name":"a","command":"x","line":3,"args":true})");
    EXPECT_EQ(record::to_json_text(TaskGroup{"f", "makefile", "/p", {}}),
              R"({"file":"f","fileKind":"makefile","cwd":"/p","tasks":[]})");
}

TEST_F(Detectors, PackageScriptsRunWithTheManifestsOwnLockFile) {
    write("package.json", "{\n  \"scripts\": {\n    \"build\": \"tsc\",\n    \"dev server\": 1\n  }\n}\n");
    write("yarn.lock", "");
    // The folder's own lock file decides: web runs with pnpm although the project root holds a
    // yarn.lock.
    write("web/package.json", R"({"scripts":{"test":"vitest"}})");
    write("web/pnpm-lock.yaml", "");
    write("both/package.json", R"({"scripts":{"t":""}})");
    // With two lock files side by side, bun wins over yarn.
    write("both/bun.lock", "");
    write("both/yarn.lock", "");
    // The script with the number 1 as its value is still listed: the key makes the task, and its
    // name is quoted for the shell.
    EXPECT_EQ(commands(read_package_scripts(project(), "package.json")),
              (Commands{"yarn run build@3", "yarn run 'dev server'@4"}));
    EXPECT_EQ(commands(read_package_scripts(project(), "web/package.json")), (Commands{"pnpm run test@1"}));
    EXPECT_EQ(commands(read_package_scripts(project(), "web\\package.json")), (Commands{"pnpm run test@1"}));
    EXPECT_EQ(commands(read_package_scripts(project(), "both/package.json")), (Commands{"bun run t@1"}));

    // Manifests are read as strict JSON with an object under "scripts". A missing, array or null
    // section, an array at the top, a trailing comma, a comment and a byte order mark each give an
    // empty list, not an exception.
    for (auto bad : {R"({"name":"x"})", R"({"scripts":[]})", R"({"scripts":null})", "[1]", "{\"scripts\":{\"a\":1,}}",
                     "// c\n{\"scripts\":{\"a\":1}}", "\xEF\xBB\xBF{\"scripts\":{\"a\":1}}"}) {
        write("bad/package.json", bad);
        EXPECT_TRUE(read_package_scripts(project(), "bad/package.json").empty()) << bad;
    }
    EXPECT_TRUE(read_package_scripts(project(), "missing/package.json").empty());
}

TEST_F(Detectors, DenoTasksAcceptCommentsOnlyInJsonc) {
    const std::string commented =
        "{\n  // tasks\n  \"tasks\": {\n    /* the dev server */\n    \"dev\": \"deno run\",\n"
        "    \"check\": {\"command\": \"deno check\"}\n  }\n}\n";
    write("deno.jsonc", commented);
    write("deno.json", commented);
    // The same text under three names shows that the exact lower-case name deno.jsonc turns
    // comment support on; the other two are read as plain JSON and fail on the comments.
    write("DENO.JSONC", commented);
    EXPECT_EQ(commands(read_deno_tasks(project(), "deno.jsonc")), (Commands{"deno task dev@5", "deno task check@6"}));
    EXPECT_TRUE(read_deno_tasks(project(), "deno.json").empty());
    EXPECT_TRUE(read_deno_tasks(project(), "DENO.JSONC").empty());
    write("plain/deno.json", R"({"tasks":{}})");
    EXPECT_TRUE(read_deno_tasks(project(), "plain/deno.json").empty());
}

TEST_F(Detectors, MakeTargetsAreRuleLinesOnly) {
    write("Makefile",
          "all: build test\n\tcc -o x x.c\n# comment\n.PHONY: all\n.DEFAULT_GOAL := all\n%.o: %.c\nCC:=gcc\nCC:= gcc\n"
          "CC := gcc\nobj: $(SRC:%.c=%.o)\nmy-target_2: deps\n2fast: x\na.out: main.o\nlib/x.a: y\ninstall::\r\n"
          " indented: x\n");
    EXPECT_EQ(commands(parse_make_targets(project(), "Makefile", "Makefile")),
              (Commands{"make -f Makefile all@1", "make -f Makefile my-target_2@11", "make -f Makefile install@15"}));
    EXPECT_EQ(commands(parse_make_targets(project(), "Makefile", "sub\\Makefile")).front(),
              "make -f sub/Makefile all@1");
    // The command is typed into a shell: a path from the project is one word, never code.
    EXPECT_EQ(commands(parse_make_targets(project(), "Makefile", "my dir/$(touch x);Makefile")).front(),
              "make -f 'my dir/$(touch x);Makefile' all@1");
    EXPECT_TRUE(parse_make_targets(project(), "missing", "missing").empty());
}

TEST_F(Detectors, PythonScriptsUseTheNearestVirtualEnvironment) {
    std::string script =
        "import sys\n# if __name__ == '__main__':\n  if __name__ == '__main__':\n"
        "if '__main__' == __name__:\nif __name__=='__main__': main()\nif __name__ == \"__main__\":\n";
    write("tools/run.py", script);
    EXPECT_EQ(commands(find_python_entry_scripts(project(), "tools/run.py")), (Commands{"python tools/run.py@5"}));
    write(".venv/bin/python", "");
    EXPECT_EQ(commands(find_python_entry_scripts(project(), "tools/run.py")),
              (Commands{project() + "/.venv/bin/python tools/run.py@5"}));
    // The script's own folder is searched before the project root, and within one folder venv is
    // taken ahead of .venv.
    write("tools/venv/bin/python", "");
    write("tools/.venv/bin/python", "");
    EXPECT_EQ(commands(find_python_entry_scripts(project(), "tools/run.py")),
              (Commands{project() + "/tools/venv/bin/python tools/run.py@5"}));
    // This folder has no environment of its own, so the search goes up to the project's .venv.
    write("odd dir/it's;$(touch x).py", script);
    EXPECT_EQ(commands(find_python_entry_scripts(project(), "odd dir/it's;$(touch x).py")),
              (Commands{project() + "/.venv/bin/python 'odd dir/it'\\''s;$(touch x).py'@5"}));
    write("lib.py", "def f():\n    pass\n");
    EXPECT_TRUE(find_python_entry_scripts(project(), "lib.py").empty());
}

TEST_F(Detectors, PythonNeverUsesAnEnvironmentAboveTheProject) {
    write("proj/run.py", "if __name__ == '__main__':\n    pass\n");
    // This environment lies one level above the project folder passed below. The search has to
    // stop at the project, so plain python is expected.
    write("venv/bin/python", "");
    EXPECT_EQ(commands(find_python_entry_scripts(project() + "/proj", "run.py")), (Commands{"python run.py@1"}));
}

TEST_F(Detectors, CargoBinariesTakeTheBinEntryOrThePackageName) {
    // Of the two package names the first, demo, counts. A source file whose path matches a [[bin]]
    // entry takes that entry's name, here tool.
    write("Cargo.toml",
          "[package]\nname = \"demo\"\nname = \"second\"\n\n[[bin]]\nname = \"tool\"\npath = \"src/bin/tool.rs\"\n"
          "[dependencies]\nx = 1\n");
    write("src/main.rs", "// fn main() {}\nuse x;\npub  fn main () {\n}\n");
    write("src/bin/tool.rs", "fn main() {}\n");
    write("src/bin/other.rs", "\nfn main() {}\n");
    // An indented main, an async one and a longer name starting with "main" are not entry points,
    // whereas "pub" and extra spaces are accepted in src/main.rs above.
    write("src/lib.rs", "    fn main() {}\nasync fn main() {}\nfn mainly() {}\n");
    EXPECT_EQ(commands(find_cargo_binaries(project(), "src/main.rs")), (Commands{"cargo run --bin demo@3"}));
    EXPECT_EQ(commands(find_cargo_binaries(project(), "src/bin/tool.rs")), (Commands{"cargo run --bin tool@1"}));
    EXPECT_EQ(commands(find_cargo_binaries(project(), "src\\bin\\tool.rs")), (Commands{"cargo run --bin tool@1"}));
    // No [[bin]] entry names this path, so the package name is used.
    EXPECT_EQ(commands(find_cargo_binaries(project(), "src/bin/other.rs")), (Commands{"cargo run --bin demo@2"}));
    EXPECT_TRUE(find_cargo_binaries(project(), "src/lib.rs").empty());

    write("member/Cargo.toml", "[package]\nname = 'quoted'\n");
    write("member/src/main.rs", "fn main() {}\n");
    EXPECT_EQ(commands(find_cargo_binaries(project(), "member/src/main.rs")),
              (Commands{R"(cargo run --bin ''\''quoted'\'''@1)"}));
    // The nearest manifest decides even when it has no name; the search does not go on to the root
    // manifest and its demo.
    write("nameless/Cargo.toml", "[package]\nversion = \"1\"\n");
    write("nameless/main.rs", "fn main() {}\n");
    EXPECT_TRUE(find_cargo_binaries(project(), "nameless/main.rs").empty());
}

}  // namespace
