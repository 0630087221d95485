/*
 * Exercises the search for submodules and the git directories to watch for them, using real
 * repositories as well as hand-written .git and .gitmodules files. The fixture builds a library
 * and a project side by side, and add_submodule clones the first into the second.
 * discover_submodules is tested on the whole project, while resolve_watch_dirs is tested on single
 * folders where the .git file is the interesting part.
 */
#include "git/watch/submodules.hpp"

#include <gtest/gtest.h>

#include "support/git_repo.hpp"

namespace kestrova::git_watcher {
namespace {

namespace fs = std::filesystem;
using kestrova::test::git;
using kestrova::test::write_file;

class Discovery : public ::testing::Test {
protected:
    Discovery() {
        lib = kestrova::test::init_repo(tmp.path() / "lib");
        kestrova::test::commit_file(lib, "lib.txt", "lib\n");
        project = kestrova::test::init_repo(tmp.path() / "project");
        kestrova::test::commit_file(project, "a.txt", "a\n");
    }

    void add_submodule(const std::string& path) {
        // Git refuses to clone submodules over the file protocol by default; the -c option lifts
        // that for this one command.
        git(project, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.string(), path});
    }

    kestrova::test::TempDir tmp;
    fs::path lib;
    fs::path project;
};

TEST_F(Discovery, InitializedSubmodulesWithTheirGitDirectories) {
    add_submodule("libs/a");
    add_submodule("libs/b");
    // The entry in .gitmodules and the clone under .git/modules both remain, so a missing work
    // folder is what excludes libs/b.
    fs::remove_all(project / "libs/b");  // registered, not initialized
    const auto found = discover_submodules(project);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, "libs/a");
    EXPECT_EQ(found[0].module_path, "libs/a");
    EXPECT_EQ(found[0].git_dir, fs::canonical(project / ".git/modules/libs/a"));
}

TEST_F(Discovery, SectionsAsTheReaderSeesThem) {
    add_submodule("libs/a");
    fs::create_directories(project / "inline/.git");  // a submodule whose git directory is its own folder
    write_file(project / ".gitmodules",
               "[submodule \"a\"]\n"
               "\tpath = libs/a\n"
               "[other]\n"
               "\turl = x\n"
               "[submodule \"spaced\"]\n"
               "\tpath=libs/a\n"
               "[submodule \"inline\"]\r\n"
               "\tpath = inline\r\n"
               "[submodule nameless]\n"
               "\tpath = libs/a\n"
               "[submodule \"escape\"]\n"
               "\tpath = ../lib\n");
    // Six sections give two results. The spaced and nameless sections name libs/a again without
    // adding a second entry, and ../lib is left out although a repository exists there. The inline
    // path must lose its carriage return to compare equal.
    const auto found = discover_submodules(project);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].path, "libs/a") << "[other] does not end the section";
    EXPECT_EQ(found[1], (SubmoduleWatch{"inline", "inline", project / "inline" / ".git"}));
}

TEST_F(Discovery, GitFilesPointingOutsideTheModulesFolderOrNowhereAreLeftOut) {
    fs::create_directories(project / "stray");
    // The target is a real git directory, so its place outside .git/modules is the reason for
    // leaving it out.
    write_file(project / "stray/.git", "gitdir: " + (lib / ".git").string() + "\n");
    fs::create_directories(project / "broken");
    write_file(project / "broken/.git", "not a pointer\n");
    EXPECT_EQ(resolve_watch_dirs(project, "stray"), std::nullopt);
    EXPECT_EQ(resolve_watch_dirs(project, "broken"), std::nullopt);
    EXPECT_EQ(resolve_watch_dirs(project, "missing"), std::nullopt);
    EXPECT_TRUE(discover_submodules(tmp.path() / "nowhere").empty());
}

TEST_F(Discovery, CommonDirectoryNamedByTheSubmodulesGitDirectory) {
    const fs::path module_dir = project / ".git/modules/c";
    fs::create_directories(module_dir);
    write_file(module_dir / "commondir", "../..\n");
    fs::create_directories(project / "c");
    // Both pointers are relative to where they are stored: this one leads from c to
    // .git/modules/c, and commondir leads from there two levels up to .git. The watched directory
    // is therefore the project's .git, while module_path stays c.
    write_file(project / "c/.git", "gitdir: ../.git/modules/c\n");
    const auto watch = resolve_watch_dirs(project, "c");
    ASSERT_TRUE(watch.has_value());
    EXPECT_EQ(watch->module_path, "c");
    EXPECT_EQ(watch->git_dir, fs::canonical(project / ".git"));
}

}  // namespace
}  // namespace kestrova::git_watcher
