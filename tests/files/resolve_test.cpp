/*
 * Exercises the rules that turn a requested path into a place inside the project or into an error
 * text. The three resolvers share one fixture and differ in the last component: it must exist and
 * is followed if it is a link, it may be new, or it is kept as the link it is. The other tests
 * cover upload names, the Git letters that folders take from the files below them, and the
 * character positions reported by fuzzy matching.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "files/git_letters.hpp"
#include "files/path_search.hpp"
#include "files/resolve.hpp"
#include "files/upload.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::files {
namespace {

namespace fs = std::filesystem;

// proj2 begins with the same characters as proj, so a check that compares plain text prefixes
// would accept it by mistake. out_link sits inside the project but leads to the directory above
// it.
class Resolve : public ::testing::Test {
protected:
    Resolve() {
        test::write_file(tmp.path() / "proj/src/main.rs", "x");
        test::write_file(tmp.path() / "outside.txt", "secret");
        test::write_file(tmp.path() / "proj2/x", "sibling");
        fs::create_directory_symlink(tmp.path(), project() / "out_link");
    }
    fs::path project() const { return tmp.path() / "proj"; }
    test::TempDir tmp;
};

TEST_F(Resolve, ExistingPathsStayInsideTheProject) {
    auto root = fs::canonical(project());
    struct Case {
        std::string rel;
        std::string expect;  // canonical target relative to the project, or the error text
    };
    // A missing file is reported before containment: ../missing.txt does not exist, while
    // ../outside.txt is found and then refused. Absolute paths are accepted when they land inside.
    // The length of 30 keeps the characters after the NUL, where a plain literal would end after
    // 11.
    const Case cases[] = {
        {"src/main.rs", "src/main.rs"},
        {"src\\main.rs", "src/main.rs"},
        {"src/../src/main.rs", "src/main.rs"},
        {".", ""},
        {"src/..", ""},
        {"../outside.txt", "Path is outside project root"},
        {"../missing.txt", "File does not exist"},
        {"../proj2/x", "Path is outside project root"},
        {"out_link/outside.txt", "Path is outside project root"},
        {(tmp.path() / "outside.txt").string(), "Path is outside project root"},
        {(project() / "src/main.rs").string(), "src/main.rs"},
        {std::string("src/main.rs\0/../../outside.txt", 30), "File does not exist"},
    };
    for (const auto& c : cases) {
        auto r = resolve_existing_path(project().string(), c.rel);
        if (r) {
            EXPECT_EQ(r->root, root) << c.rel;
            // lexically_relative gives "." for two equal paths, so an empty expectation means the
            // root itself.
            EXPECT_EQ(r->target.lexically_relative(root).generic_string(), c.expect.empty() ? "." : c.expect) << c.rel;
        } else {
            EXPECT_EQ(r.error().status, 400u) << c.rel;
            EXPECT_EQ(r.error().message, c.expect) << c.rel;
        }
    }
    auto gone = resolve_existing_path((tmp.path() / "nope").string(), "src");
    EXPECT_EQ(gone.error().message, "Project root path is invalid");
}

TEST_F(Resolve, NewPathsResolveThroughTheirCanonicalParent) {
    auto root = fs::canonical(project());
    // Only the parent has to exist, and it is resolved through links, so out_link/x.txt is
    // refused. A trailing slash or /. falls away, leaving newdir and src as the names, whereas
    // src/.. has no usable last name.
    const std::pair<std::string, std::string> cases[] = {
        {"src/new.rs", "src/new.rs"},
        {"newdir/", "newdir"},
        {"src/.", "src"},
        {"newdir/file.txt", "Parent directory does not exist"},
        {"src/..", "Invalid file name"},
        {"../x.txt", "Path is outside project root"},
        {"out_link/x.txt", "Path is outside project root"},
        {"/", "Invalid path"},
        {std::string("a\0b", 3), "Invalid file name"},
    };
    for (const auto& [rel, expect] : cases) {
        auto r = resolve_new_path(project().string(), rel);
        if (r) {
            EXPECT_EQ(r->target.lexically_relative(root).generic_string(), expect) << rel;
        } else {
            EXPECT_EQ(r.error().message, expect) << rel;
        }
    }
}

TEST_F(Resolve, AnEntryIsTheLinkItselfWhereverItLeads) {
    auto root = fs::canonical(project());
    fs::create_directory_symlink(project() / "src", project() / "src_link");
    // Links on the way are followed but the last one is not: src_link stays src_link, while
    // src_link/main.rs becomes src/main.rs. That is why out_link itself is accepted and a file
    // beneath it is refused.
    const std::pair<std::string, std::string> cases[] = {
        {"src_link", "src_link"},
        {"out_link", "out_link"},
        {"src\\main.rs", "src/main.rs"},
        {"src_link/main.rs", "src/main.rs"},
        {".", ""},
        {"src/..", ""},
        {"out_link/outside.txt", "Path is outside project root"},
        {"../outside.txt", "Path is outside project root"},
        {"../proj", ""},
        {"missing", "File does not exist"},
        {"../missing.txt", "File does not exist"},
    };
    for (const auto& [rel, expect] : cases) {
        auto r = resolve_entry_path(project().string(), rel);
        if (r) {
            EXPECT_EQ(r->target.lexically_relative(root).generic_string(), expect.empty() ? "." : expect) << rel;
        } else {
            EXPECT_EQ(r.error().message, expect) << rel;
        }
    }
}

TEST(UploadNames, TheUploadRulesRefuseTraversalAndDeviceNames) {
    // The result is an error text, or nullopt for an accepted name. Device names are matched
    // without regard to case, below folders too, and up to the first dot, so aux.tar.gz is
    // refused; console.txt and com0.txt only resemble them and pass.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"docs/notes/a.txt", std::nullopt},
        {"com0.txt", std::nullopt},
        {"console.txt", std::nullopt},
        {".gitignore", std::nullopt},
        {"/etc/hosts", "path is outside project root"},
        {"\\\\server\\share\\x", "path is outside project root"},
        {"", "file name is empty"},
        {"dir/", "file name is empty"},
        {"a//b.txt", "file name is empty"},
        {"a/../b.txt", "invalid file name"},
        {"a\\..\\b.txt", "invalid file name"},
        {"notes..2.txt", "invalid file name"},
        {"notes.", "invalid file name"},
        {"name ", "invalid file name"},
        {"./x", "invalid file name"},
        {std::string("a\0b", 3), "invalid file name"},
        {"Con.txt", "invalid file name"},
        {"aux.tar.gz", "invalid file name"},
        {"src/LPT1.log", "invalid file name"},
    };
    for (const auto& [path, expect] : cases) EXPECT_EQ(upload::check_file_name(path), expect) << path;
}

TEST(GitLetters, FoldersTakeTheStrongestLetterBelowThem) {
    StatusLists lists;
    // a/f.txt is both added and modified, and A wins; in c the conflict's U beats M, and in d the
    // untracked ? beats the ignored !.
    lists.staged = {{"a/f.txt", "A"}, {"c/m.txt", "M"}};
    lists.unstaged = {{"a/f.txt", "M"}};
    lists.conflicts = {{"c/u.txt", "U"}};
    lists.untracked = {{"d/b/x.txt", "?"}};
    lists.ignored = {{"d/i.txt", "!"}};
    auto map = tree_status_map(lists);
    EXPECT_EQ(map["a/f.txt"], "A");
    EXPECT_EQ(map["a"], "A");
    EXPECT_EQ(map["c"], "U");
    EXPECT_EQ(map["d/b"], "?");
    EXPECT_EQ(map["d"], "?");
}

TEST(FuzzyMatch, PositionsAreCharactersOfTheLowerCasedTarget) {
    using V = std::vector<std::uint32_t>;
    // A query character takes the first match after the previous one: in src/main.rs, m is at 4
    // and the next r at 9, not the r at 1. Ü counts as one position although UTF-8 stores it in
    // two bytes.
    EXPECT_EQ(fuzzy_match_positions("mr", "src/main.rs"), V({4, 9}));
    EXPECT_EQ(fuzzy_match_positions("rm", "src/main.rs"), V({1, 4}));
    EXPECT_EQ(fuzzy_match_positions("sms", "src/main.rs"), V({0, 4, 10}));
    EXPECT_EQ(fuzzy_match_positions("ÜB", "üben.txt"), V({0, 1}));
    EXPECT_EQ(fuzzy_match_positions("", "abc"), std::nullopt);
    EXPECT_EQ(fuzzy_match_positions("zz", "abc"), std::nullopt);

    // Positions here count from the start of the file name, so m is 0, not 4. With false, s/a
    // fails even though these characters occur in that order in the whole path.
    auto m = match_path("src/main.rs", true, "src/m");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->name, "main.rs");
    EXPECT_EQ(m->indices, V({0}));
    EXPECT_EQ(match_path("src/abc.rs", false, "ac")->indices, V({0, 2}));
    EXPECT_FALSE(match_path("src/abc.rs", false, "s/a"));
}

}  // namespace
}  // namespace kestrova::files
