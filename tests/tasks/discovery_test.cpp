// Workspace members, task-file probing, the groups of a project and the
// recipes that `just` lists.

#include <gtest/gtest.h>

#include "support/eventually.hpp"
#include "support/io_threads.hpp"
#include "support/process_probe.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "tasks/discovery.hpp"
#include "tasks/workspace_roots.hpp"

namespace {

using namespace kestrova;
using namespace kestrova::tasks;
namespace fs = std::filesystem;
using test::write_file;

// Gives each test an empty project folder to fill. The roots helper keeps the order in which
// detect_workspace_roots returns the members, because that order is part of what the tests check.
class Workspace : public ::testing::Test {
protected:
    fs::path root() const { return tmp_.path(); }
    void write(const std::string& rel, std::string_view text) { write_file(root() / rel, text); }
    void folder(const std::string& rel) { fs::create_directories(root() / rel); }
    std::vector<std::string> roots() const {
        std::vector<std::string> out;
        for (const auto& p : detect_workspace_roots(root())) out.push_back(p.string());
        return out;
    }

private:
    test::TempDir tmp_;
};

using Texts = std::vector<std::string>;

TEST(WorkspaceHelpers, NormalFormAndTomlItems) {
    EXPECT_EQ(normalize_relative_path("./packages//a/"), fs::path("packages/a"));
    // Leading parent steps are dropped, not resolved, so the result stays below the project; an
    // absolute path likewise turns into a relative one.
    EXPECT_EQ(normalize_relative_path("../packages/a"), fs::path("packages/a"));
    EXPECT_EQ(normalize_relative_path("/abs/x"), fs::path("abs/x"));
    // Either kind of quote is accepted, and empty items disappear instead of becoming members.
    EXPECT_EQ(split_toml_array_items(R"( "libs/*", 'tools/cli' ,, "" )"), (Texts{"libs/*", "tools/cli"}));
}

TEST_F(Workspace, ProjectThenSubmodulesThenManifestMembers) {
    EXPECT_EQ(roots(), (Texts{""}));
    folder("libs/a");
    folder("packages/web");
    folder("packages/.cache");
    folder("packages/Api");
    folder("packages/legacy");
    folder("crates/core");
    folder("tools/cli");
    folder("sibling");
    // "gone" has no folder on disk and is left out. The section with the unclosed quote is
    // ignored: had it counted, packages/web would stand right after libs/a in the result.
    write(".gitmodules",
          "[submodule \"libs/a\"]\n\tpath = libs/a\n\turl = x\n[submodule \"gone\"]\n\tpath = gone\n"
          "[submodule \"nopath\"]\n\tpath=nopath\n[submodule \"unclosed]\n\tpath = packages/web\n");
    // The exclusion has no effect, as packages/legacy is still expected. "../sibling" loses its
    // parent step and so finds the sibling folder inside the project.
    write("package.json", R"({"workspaces":{"packages":["packages/*","!packages/legacy","../sibling"]}})");
    // These entries repeat folders already found, and no folder is listed twice. The number 7 is
    // not a pattern and adds nothing.
    write("pnpm-workspace.yaml", "packages:\n  - 'packages/*'\n  - 7\n  - sibling\n  - libs/a\n");
    // Members are taken from [workspace] and not from [workspace.package]. The array may span
    // lines and hold comments.
    write("Cargo.toml",
          "[workspace.package]\nmembers = [\"nope\"]\n[workspace]\nmembers = [\n  \"crates/*\", # the crates\n"
          "  \"tools/cli\"\n]\n");
    // Within one glob the folders come in byte order, so ".cache" precedes "Api" and upper case
    // precedes lower. Across sources the order is submodules, package.json, pnpm, then Cargo.
    EXPECT_EQ(roots(), (Texts{"", "libs/a", "packages/.cache", "packages/Api", "packages/legacy", "packages/web",
                              "sibling", "crates/core", "tools/cli"}));
}

TEST_F(Workspace, GlobsMatchCaseInsensitivelyWithClassesAndDoubleStars) {
    folder("packages/abc/deep");
    folder("packages/b1");
    write("packages/file-not-folder", "");
    // "[a-b]?" needs exactly two characters, so it takes b1 but not abc. A double star works as a
    // whole path segment, where it also matches the starting folder itself; in "a**" it matches
    // nothing. An unclosed class and braces match nothing either, and a backslash separates
    // folders. The plain file is in no result.
    struct Case {
        const char* pattern;
        Texts matches;
    } cases[] = {
        {"packages/A*", {"packages/abc"}},
        {"packages/[a-b]?", {"packages/b1"}},
        {"packages/[!a]*", {"packages/b1"}},
        {"packages/**", {"packages", "packages/abc", "packages/abc/deep", "packages/b1"}},
        {"packages/a**", {}},
        {"packages/[ab", {}},
        {"packages/{a,b}*", {}},
        {"packages\\*", {"packages/abc", "packages/b1"}},
    };
    for (const auto& c : cases) {
        Texts got;
        for (const auto& p : glob_folders(root(), c.pattern)) got.push_back(p.string());
        EXPECT_EQ(got, c.matches) << c.pattern;
    }
}

TEST_F(Workspace, TaskFilesAreListedOncePerFileInProbeOrder) {
    write("justfile", "");
    write("Justfile", "");  // a second file on this case-sensitive disk, keyed the same
    write("Makefile", "");
    write("GNUmakefile", "");
    write("packages/web/package.json", "{}");
    folder("packages/web/deno.json");  // a folder of that name still counts
    // The link leads to the same files under another path. Together with the two spellings of
    // packages/web it checks that a file is listed once, under the first folder that reached it.
    fs::create_directory_symlink(root() / "packages/web", root() / "again");
    std::vector<fs::path> folders{"", "./packages//web/", "again", "packages/web", "missing"};
    Texts got;
    for (const auto& f : find_task_files(root(), folders)) got.push_back(f.rel.string() + "=" + f.kind);
    // Both makefiles are kept, because they differ in more than case, unlike the two justfiles.
    EXPECT_EQ(got, (Texts{"justfile=justfile", "Makefile=makefile", "GNUmakefile=makefile",
                          "packages/web/package.json=package.json", "packages/web/deno.json=deno.json"}));
    EXPECT_TRUE(find_task_files(root(), {}).empty());
}

TEST_F(Workspace, GroupsCarryFileKindAndTheFoldersOwnCwd) {
    write("Makefile", "build:\n");
    write("package.json", R"({"workspaces":["packages/*"]})");
    write("packages/api/Makefile", "test:\n");
    auto groups = scan_task_groups(root().string());
    // An ASSERT, since the lines below index into the groups and must not run on a shorter list.
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].file, "package.json");
    // A manifest without scripts still forms a group, with no tasks in it.
    EXPECT_TRUE(groups[0].tasks.empty());
    EXPECT_EQ(groups[1].file, "Makefile");
    EXPECT_EQ(groups[1].cwd, root().string());
    EXPECT_EQ(groups[2].file, "packages/api/Makefile");
    EXPECT_EQ(groups[2].fileKind, "makefile");
    EXPECT_EQ(groups[2].cwd, (root() / "packages/api").string());
    ASSERT_EQ(groups[2].tasks.size(), 1u);
    // The command names the makefile relative to the group's cwd, not to the project, so it has to
    // be run from that folder.
    EXPECT_EQ(groups[2].tasks[0].command, "make -f Makefile test");
}

// A `just` of the test's own on PATH.
class JustRecipes : public Workspace {
protected:
    // The base class is built first, so root() already works here. The system folders stay on PATH
    // because the fake script calls programs such as sleep.
    JustRecipes() : path_("PATH", (root() / "bin").string() + ":/usr/bin:/bin") {}
    void fake_just(const std::string& script) {
        write("bin/just", "#!/bin/sh\n" + script);
        fs::permissions(root() / "bin/just", fs::perms::owner_all);
    }
    std::vector<DiscoveredTask> list(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        JustOptions options{limit};
        // The first path locates the justfile below the project, the second is the one written
        // into the commands. The lambda may capture by reference because the call returns with the
        // finished list.
        return test::run_task([&] { return list_just_recipes(root().string(), "sub/justfile", "justfile", options); });
    }

private:
    test::ScopedEnv path_;
};

TEST_F(JustRecipes, ParsesTheListAfterItsHeading) {
    // The script exits with 3 unless its fourth argument is the absolute path of the justfile, so
    // wrong arguments show up below as an empty list.
    fake_just("[ \"$4\" = \"" + (root() / "sub/justfile").string() +
              "\" ] || exit 3\nprintf 'Available recipes:\\n    build # compile\\n\\n    test *args # run the tests\\n"
              "    deploy target\\n    a;b\\n'\n");
    auto tasks = list();
    ASSERT_EQ(tasks.size(), 4u);
    EXPECT_EQ(tasks[0].command, "just -f justfile build");
    EXPECT_FALSE(tasks[0].args);
    // The name ends at the first space: "test *args" becomes test with args set, and "deploy
    // target" becomes deploy.
    EXPECT_EQ(tasks[1].name, "test");
    EXPECT_TRUE(tasks[1].args);
    EXPECT_EQ(tasks[2].name, "deploy");
    EXPECT_EQ(tasks[3].command, "just -f justfile 'a;b'");
    // The listing carries no line numbers, so each task gets 0.
    for (const auto& t : tasks) EXPECT_EQ(t.line, 0u);
}

TEST_F(JustRecipes, FailureOrMissingProgramGivesNoRecipes) {
    // The output is a proper list, but the exit status of 1 makes it count for nothing.
    fake_just("echo 'Available recipes:'; echo '  build'; exit 1\n");
    EXPECT_TRUE(list().empty());
    fs::remove(root() / "bin/just");
    EXPECT_TRUE(list().empty());
}

TEST_F(JustRecipes, StillRunningAtTheLimitIsEndedWithItsGroup) {
    // The shell starts a background child, records its process id and waits, so both are alive
    // when the limit passes. Ending the shell alone would leave the sleep running.
    fake_just("sleep 600 &\necho $! > \"" + (root() / "child.pid").string() + "\"\nwait\n");
    // Two seconds leave the script time to write the child's id before it is ended.
    EXPECT_TRUE(list(std::chrono::seconds(2)).empty());
    auto child = test::pid_in(root() / "child.pid");
    ASSERT_TRUE(child);
    // The grandchild was in the group that was ended.
    EXPECT_TRUE(test::eventually([&] { return test::process_gone(*child); }));
}

}  // namespace
