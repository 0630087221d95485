/*
 * Pins down how ignore patterns are matched, from single globs up to files on disk. The Wildmatch
 * tests call the glob functions directly; the Gitignore tests feed pattern text to a matcher with
 * add_lines and ask for a verdict on relative or absolute paths; the GitignoreFiles tests write
 * real .gitignore files in a temporary folder and let build_gitignore_matcher collect them.
 * Patterns pile up in a matcher in the order they are added, and a later match overrides an
 * earlier one, so the order of calls is part of what is tested.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ignore/gitignore.hpp"
#include "ignore/wildmatch.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::ignore {
namespace {

namespace fs = std::filesystem;

// With pathname set, wildcards stop at a slash: *.js misses src/app.js then, and matches it when
// pathname is false.
struct GlobCase {
    const char* pattern;
    const char* text;
    bool pathname;
    bool expected;
};

TEST(Wildmatch, TableOfCases) {
    const GlobCase cases[] = {
        {"foo", "foo", true, true},
        {"foo", "foobar", true, false},
        {"*.js", "app.js", true, true},
        {"*.js", "src/app.js", true, false},
        {"*.js", "src/app.js", false, true},
        {"?.txt", "a.txt", true, true},
        {"?.txt", "ab.txt", true, false},
        {"?", "/", true, false},
        {"?", "é", true, true},
        {"[abc].c", "b.c", true, true},
        {"[!abc].c", "b.c", true, false},
        {"[^abc].c", "d.c", true, true},
        {"[a-c]x", "bx", true, true},
        {"[a-c]x", "dx", true, false},
        {"[]]", "]", true, true},
        {"[[:digit:]]*", "7up", true, true},
        {"[[:upper:]]", "a", true, false},
        {"\\*", "*", true, true},
        {"\\*", "a", true, false},
        {"a\\ b", "a b", true, true},
        {"**/foo", "foo", true, true},
        {"**/foo", "a/b/foo", true, true},
        {"**/foo/bar", "x/foo/bar", true, true},
        {"abc/**", "abc/x/y", true, true},
        {"abc/**", "abc", true, false},
        {"a/**/b", "a/b", true, true},
        {"a/**/b", "a/x/y/b", true, true},
        {"a/**/b", "a/x/y/c", true, false},
        {"a**b", "a/b", true, false},
        {"a**b", "axxb", true, true},
        {"a/*/b", "a/x/b", true, true},
        {"a/*/b", "a/x/y/b", true, false},
        {"*", "", true, true},
        {"*a*a*a*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wildmatch(c.pattern, c.text, c.pathname), c.expected)
            << "pattern " << c.pattern << " text " << c.text;
    }
}

TEST(Wildmatch, UnclosedClassIsMalformed) {
    EXPECT_FALSE(glob_is_well_formed("foo[ab"));
    // The text is a bracket and one backslash, so the class is never closed. In the last check the
    // backslash comes first and makes the bracket an ordinary character.
    EXPECT_FALSE(glob_is_well_formed("[\\"));
    EXPECT_TRUE(glob_is_well_formed("foo[ab]"));
    EXPECT_TRUE(glob_is_well_formed("\\[x"));
}

// The path is relative to the matcher's root; is_dir matters because a pattern ending in a slash
// applies to folders alone.
struct MatchCase {
    const char* rel;
    bool is_dir;
    Verdict expected;
};

// Judges each path by itself through match_relative, so an ignored parent folder does not show in
// the verdict.
void expect_cases(const Gitignore& matcher, std::initializer_list<MatchCase> cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(matcher.match_relative(c.rel, c.is_dir), c.expected) << c.rel << (c.is_dir ? " (folder)" : " (file)");
    }
}

TEST(Gitignore, PatternRulesOfOneFile) {
    Gitignore matcher("/project");
    // The empty first argument places the patterns at the root folder. Backslashes are doubled for
    // C++, so the matcher sees \#hash, \!bang and a space kept by a backslash.
    matcher.add_lines("",
                      "# a comment\n"
                      "\n"
                      "*.log\n"
                      "!keep.log\n"
                      "/dist\n"
                      "build/\n"
                      "docs/*.pdf\n"
                      "**/cache/**\n"
                      "\\#hash\n"
                      "\\!bang\n"
                      "trail   \n"
                      "space\\ \n"
                      "bad[x\n"
                      "crlf\r\n");
    // A slash at the start or in the middle ties a pattern to its folder, so src/dist and
    // src/docs/a.pdf get no verdict, while build/ matches at any depth. Unescaped trailing spaces
    // and the carriage return are dropped. The unclosed bad[x matches nothing, not even its own
    // text, and does not disturb the line after it.
    expect_cases(matcher, {
                              {"app.log", false, Verdict::ignore},
                              {"src/deep/app.log", false, Verdict::ignore},
                              {"keep.log", false, Verdict::whitelist},
                              {"src/keep.log", false, Verdict::whitelist},
                              {"dist", true, Verdict::ignore},
                              {"src/dist", true, Verdict::none},
                              {"build", true, Verdict::ignore},
                              {"build", false, Verdict::none},
                              {"src/build", true, Verdict::ignore},
                              {"docs/a.pdf", false, Verdict::ignore},
                              {"docs/sub/a.pdf", false, Verdict::none},
                              {"src/docs/a.pdf", false, Verdict::none},
                              {"a/cache/b/c", false, Verdict::ignore},
                              {"cache/x", false, Verdict::ignore},
                              {"#hash", false, Verdict::ignore},
                              {"!bang", false, Verdict::ignore},
                              {"trail", false, Verdict::ignore},
                              {"space ", false, Verdict::ignore},
                              {"space", false, Verdict::none},
                              {"bad[x", false, Verdict::none},
                              {"crlf", false, Verdict::ignore},
                              {"readme.md", false, Verdict::none},
                              {"", true, Verdict::none},
                          });
}

TEST(Gitignore, LastMatchingPatternWins) {
    Gitignore matcher("/p");
    matcher.add_lines("", "!important.txt\n*.txt\n");
    // The later *.txt overrides the exception before it. Adding the exception again puts it last,
    // which shows that add_lines appends to the earlier patterns.
    expect_cases(matcher, {{"important.txt", false, Verdict::ignore}});
    matcher.add_lines("", "!important.txt\n");
    expect_cases(matcher, {{"important.txt", false, Verdict::whitelist}, {"other.txt", false, Verdict::ignore}});
}

TEST(Gitignore, PatternsOfASubfolderApplyBelowIt) {
    Gitignore matcher("/p");
    matcher.add_lines("", "*.tmp\n");
    matcher.add_lines("web", "/out\nlocal.txt\n!keep.tmp\n");
    // /out is tied to web, so web/sub/out is left alone, while local.txt applies at any depth
    // below web. webx/out checks that the folder is compared by whole name and not as a text
    // prefix.
    expect_cases(matcher, {
                              {"web/out", true, Verdict::ignore},
                              {"out", true, Verdict::none},
                              {"web/sub/out", true, Verdict::none},
                              {"web/sub/local.txt", false, Verdict::ignore},
                              {"local.txt", false, Verdict::none},
                              {"web/keep.tmp", false, Verdict::whitelist},
                              {"keep.tmp", false, Verdict::ignore},
                              {"webx/out", true, Verdict::none},
                          });
}

TEST(Gitignore, AFolderPatternIgnoresItsContentsThroughTheParents) {
    Gitignore matcher("/p");
    matcher.add_lines("", "dist\nlogs/\n!logs/keep.txt\n");
    EXPECT_EQ(matcher.match_relative("dist/app.js", false), Verdict::none);
    EXPECT_TRUE(matcher.ignored_with_parents("dist/app.js", false));
    EXPECT_TRUE(matcher.ignored_with_parents("a/dist/x/y.js", false));
    // The exception names the file, but its folder logs is ignored, and an ignored parent decides.
    EXPECT_TRUE(matcher.ignored_with_parents("logs/keep.txt", false));
    EXPECT_FALSE(matcher.ignored_with_parents("src/app.js", false));
}

TEST(Gitignore, MatchesAbsolutePathsUnderItsRootOnly) {
    Gitignore matcher("/p/root");
    matcher.add_lines("", "*.o\n");
    EXPECT_EQ(matcher.match("/p/root/a/b.o", false), Verdict::ignore);
    // rootx begins with the same text as the root but is another folder. The relative path in the
    // last check is taken from the root.
    EXPECT_EQ(matcher.match("/p/rootx/b.o", false), Verdict::none);
    EXPECT_EQ(matcher.match("/elsewhere/b.o", false), Verdict::none);
    EXPECT_EQ(matcher.match("a/b.o", false), Verdict::ignore);
}

class GitignoreFiles : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(root_ / "a" / "b"); }
    void write(const fs::path& rel, const std::string& text) { test::write_file(dir_.path() / rel, text); }

    test::TempDir dir_;
    // Initialised from dir_, so it must stay declared after it.
    fs::path root_ = dir_.path();
};

TEST_F(GitignoreFiles, ReadsTheFilesFromTheRootDownToTheFolder) {
    write(".gitignore", "*.a\n");
    write("a/.gitignore", "*.b\n");
    write("a/b/.gitignore", "*.c\n!x.a\n");

    auto only_root = build_gitignore_matcher(root_, root_);
    EXPECT_EQ(only_root.match_relative("a/b/f.a", false), Verdict::ignore);
    EXPECT_EQ(only_root.match_relative("a/b/f.b", false), Verdict::none);

    // Reads the files of the root, a and a/b. Each applies below its own folder, so *.c does not
    // reach a/f.c, and the deepest comes last, so its !x.a overrides the root's *.a.
    auto deep = build_gitignore_matcher(root_, root_ / "a" / "b");
    EXPECT_EQ(deep.match_relative("a/b/f.b", false), Verdict::ignore);
    EXPECT_EQ(deep.match_relative("a/b/f.c", false), Verdict::ignore);
    EXPECT_EQ(deep.match_relative("a/f.c", false), Verdict::none);
    EXPECT_EQ(deep.match_relative("a/b/x.a", false), Verdict::whitelist);

    // For a folder outside the root, the root's own file still counts and those of the subfolders
    // are not read.
    auto outside = build_gitignore_matcher(root_, "/somewhere/else");
    EXPECT_EQ(outside.match_relative("a/b/f.b", false), Verdict::none);
    EXPECT_EQ(outside.match_relative("f.a", false), Verdict::ignore);
}

TEST_F(GitignoreFiles, NoIgnoreFileMeansNothingIsIgnored) {
    auto matcher = build_gitignore_matcher(root_, root_);
    EXPECT_TRUE(matcher.empty());
    EXPECT_FALSE(matcher.ignored_with_parents("a/b/c", false));
}

}  // namespace
}  // namespace kestrova::ignore
