// What keeps a repository's own configured commands out of the server's git runs.

#include "git/repository_commands.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::git {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// Separates words by one space and adds no quoting, so the check works because no word in the
// table below holds a space.
std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

TEST(RepositoryCommands, ReadsGetNoExternalDiffAndNoTextConversion) {
    const std::string settings = "git -c core.quotePath=false -c core.fsmonitor=false -c log.showSignature=false";
    // The subcommand is looked for behind the leading -c pair, so in the third case the flags land
    // after diff. The word diff as a path of blame or as a commit message adds nothing, and
    // arguments without a subcommand get the settings alone. Blame is given --no-textconv but not
    // --no-ext-diff.
    const std::pair<Args, std::string> cases[] = {
        {{"status", "--porcelain=v2"}, "status --porcelain=v2"},
        {{"diff", "--numstat"}, "diff --no-ext-diff --no-textconv --numstat"},
        {{"-c", "core.splitIndex=false", "diff", "--", "a"},
         "-c core.splitIndex=false diff --no-ext-diff --no-textconv -- a"},
        {{"log", "-1", "--format=%H"}, "log --no-ext-diff --no-textconv -1 --format=%H"},
        {{"show", ":1:a.txt"}, "show --no-ext-diff --no-textconv :1:a.txt"},
        {{"diff-tree", "-r", "HEAD"}, "diff-tree --no-ext-diff --no-textconv -r HEAD"},
        {{"blame", "--porcelain", "--", "diff"}, "blame --no-textconv --porcelain -- diff"},
        {{"commit", "-m", "diff"}, "commit -m diff"},
        {{"-c", "x=y"}, "-c x=y"},
        {{}, ""},
    };
    for (const auto& [args, rest] : cases)
        EXPECT_EQ(joined(command_line(args)), rest.empty() ? settings : settings + " " + rest) << rest;

    EXPECT_TRUE(reads_work_tree({"status"}));
    EXPECT_TRUE(reads_work_tree({"-c", "core.hooksPath=/dev/null", "diff", "--numstat"}));
    EXPECT_TRUE(reads_work_tree({"blame", "--", "f"}));
    // Here diff is a path and add is the subcommand, so the answer is no.
    EXPECT_FALSE(reads_work_tree({"add", "--", "diff"}));
    EXPECT_FALSE(reads_work_tree({"log"}));
}

TEST(RepositoryCommands, OnlyTheRepositorysOwnFilterDriversAreTurnedOff) {
    test::ScopedEnv env("GIT_CONFIG_COUNT", std::nullopt);
    // Each line is a scope, a tab and a key. The driver's name runs from the first dot to the
    // last: filter.a.b.clean names a.b, while filter.clean has no name and is passed over. Of the
    // scopes listed here, local and worktree count.
    const std::string listing =
        "global\tfilter.lfs.clean\n"
        "local\tfilter.a.b.clean\n"
        "local\tfilter.a.b.smudge\n"
        "worktree\tfilter.w=x.process\n"
        "local\tfilter.clean\n"
        "system\tfilter.s.smudge\n"
        "command\tfilter.c.clean\n";
    // A driver listed twice, such as a.b, is turned off once, and with all four settings whichever
    // of them were listed. Its commands become empty and required becomes false, because git fails
    // when a required filter has no command to run. Two drivers make eight settings, numbered 0 to
    // 7, and the count comes last.
    const ChildEnv expected = {
        {"GIT_CONFIG_KEY_0", "filter.a.b.clean"},
        {"GIT_CONFIG_VALUE_0", ""},
        {"GIT_CONFIG_KEY_1", "filter.a.b.smudge"},
        {"GIT_CONFIG_VALUE_1", ""},
        {"GIT_CONFIG_KEY_2", "filter.a.b.process"},
        {"GIT_CONFIG_VALUE_2", ""},
        {"GIT_CONFIG_KEY_3", "filter.a.b.required"},
        {"GIT_CONFIG_VALUE_3", "false"},
        {"GIT_CONFIG_KEY_4", "filter.w=x.clean"},
        {"GIT_CONFIG_VALUE_4", ""},
        {"GIT_CONFIG_KEY_5", "filter.w=x.smudge"},
        {"GIT_CONFIG_VALUE_5", ""},
        {"GIT_CONFIG_KEY_6", "filter.w=x.process"},
        {"GIT_CONFIG_VALUE_6", ""},
        {"GIT_CONFIG_KEY_7", "filter.w=x.required"},
        {"GIT_CONFIG_VALUE_7", "false"},
        {"GIT_CONFIG_COUNT", "8"},
    };
    EXPECT_EQ(filter_drivers_off(listing), expected);
    EXPECT_TRUE(filter_drivers_off("global\tfilter.lfs.process\n").empty());
    EXPECT_TRUE(filter_drivers_off("").empty());

    // Settings the server's own environment holds keep their places.
    env.set("GIT_CONFIG_COUNT", "2");
    // Two settings are already there, so the new ones take the numbers 2 to 5 and the count
    // becomes 6. Four pairs of key and value plus the count give nine variables.
    const ChildEnv after = filter_drivers_off("local\tfilter.x.clean\n");
    ASSERT_EQ(after.size(), 9u);
    EXPECT_EQ(after.front(), (std::pair<std::string, std::string>{"GIT_CONFIG_KEY_2", "filter.x.clean"}));
    EXPECT_EQ(after.back(), (std::pair<std::string, std::string>{"GIT_CONFIG_COUNT", "6"}));
}

TEST(RepositoryCommands, GitIsAskedWhenTheConfigFilesCouldNameADriver) {
    test::ScopedEnv env("GIT_DIR", std::nullopt);
    struct Case {
        const char* name;
        const char* config;           // nullptr: no file
        const char* worktree_config;  // nullptr: no file
        bool may;
    };
    // An include answers true because the file it points to may hold a driver. Section names match
    // in either case, as Filter shows.
    const Case cases[] = {
        {"no config files", nullptr, nullptr, false},
        {"plain settings", "[core]\n\tbare = false\n[remote \"origin\"]\n\turl = x\n", nullptr, false},
        {"a driver", "[Filter \"x\"]\n\tclean = y\n", nullptr, true},
        {"an old-style section", "[filter.x]\n\tsmudge = y\n", nullptr, true},
        {"an include", "[include]\n\tpath = other\n", nullptr, true},
        {"a conditional include", "[includeIf \"gitdir:/x/\"]\n\tpath = other\n", nullptr, true},
        {"a driver for the worktree", "[core]\n", "[filter \"x\"]\n\tclean = y\n", true},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        fs::create_directories(dir.path() / ".git");
        if (c.config) write_file(dir.path() / ".git" / "config", c.config);
        if (c.worktree_config) write_file(dir.path() / ".git" / "config.worktree", c.worktree_config);
        EXPECT_EQ(may_name_filter_drivers(dir.path()), c.may) << c.name;
    }

    // Where the files are is git's to tell.
    test::TempDir linked;
    write_file(linked.path() / ".git", "gitdir: /elsewhere\n");
    EXPECT_TRUE(may_name_filter_drivers(linked.path()));
    EXPECT_TRUE(may_name_filter_drivers(linked.path() / "inside"));
    test::TempDir plain;
    fs::create_directories(plain.path() / ".git");
    // Without GIT_DIR this directory would answer false, like the first case above; once it is
    // set, an empty .git folder in the work tree proves nothing.
    env.set("GIT_DIR", "/elsewhere");
    EXPECT_TRUE(may_name_filter_drivers(plain.path()));
}

}  // namespace
}  // namespace kestrova::git
