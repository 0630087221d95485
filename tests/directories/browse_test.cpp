/*
 * Checks folder listing, path completion and path validation against real directories, links and
 * files in a temporary folder. Tests compare names in order, since sorting is part of the result,
 * and some compare the JSON text to fix its fields. The three functions treat the same path
 * differently: a missing folder is an error for listing, an empty result for completion and an
 * invalid answer for validation.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "directories/browse.hpp"
#include "record/api.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::directories {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Keeps the order of the entries, so ElementsAre on the result also checks the sorting.
std::vector<std::string> names(const std::vector<DirectoryEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}

class Browse : public ::testing::Test {
protected:
    test::TempDir dir_;
    // Initialised from dir_, which therefore has to be declared first. The tests append "/name" to
    // it.
    std::string root_ = dir_.path().string();
};

TEST_F(Browse, FoldersFirstSortedCaseFoldedWithoutDotNames) {
    // Case is ignored, so alpha comes before Beta. É sorts after Zeta because its code lies beyond
    // the ASCII letters.
    for (auto name : {"Zeta", "alpha", "Beta", ".vscode", "Éclair"}) fs::create_directory(dir_ / name);
    test::write_file(dir_.path() / "readme.md", "x");
    test::write_file(dir_.path() / "Apple.txt", "x");
    test::write_file(dir_.path() / ".env", "x");
    // A link to a folder is listed as a non-folder, so it is absent when only folders are asked
    // for.
    fs::create_directory_symlink(dir_ / "alpha", dir_ / "link-to-alpha");

    auto folders = list_directory(root_, false);
    ASSERT_TRUE(folders);
    EXPECT_THAT(names(*folders), ElementsAre("alpha", "Beta", "Zeta", "Éclair"));

    // The trailing slash must not lead to a double slash in the paths of the entries.
    auto all = list_directory(root_ + "/", true);
    ASSERT_TRUE(all);
    EXPECT_THAT(names(*all), ElementsAre("alpha", "Beta", "Zeta", "Éclair", "Apple.txt", "link-to-alpha", "readme.md"));
    // Index 5 follows the four folders and Apple.txt.
    const auto& link = (*all)[5];
    EXPECT_FALSE(link.is_dir);
    EXPECT_EQ(link.path, root_ + "/link-to-alpha");
    EXPECT_EQ((*all)[0].path, root_ + "/alpha");
}

TEST_F(Browse, ChildrenAndGitFlags) {
    fs::create_directories(dir_ / "repo" / ".git");
    fs::create_directories(dir_ / "worktree");
    // In a linked worktree .git is a file, not a folder. It marks a repository all the same, but
    // does not count as a child.
    test::write_file(dir_.path() / "worktree/.git", "gitdir: elsewhere");
    fs::create_directories(dir_ / "files-only");
    test::write_file(dir_.path() / "files-only/a.txt", "x");
    fs::create_directories(dir_ / "with-link");
    // The only content is a link to a folder, which must not count as a child folder either.
    fs::create_directory_symlink(dir_ / "repo", dir_ / "with-link" / "l");

    auto entries = *list_directory(root_, false);
    ASSERT_EQ(entries.size(), 4u);
    // An unknown name gives an empty entry, so the checks for false could pass for a missing
    // folder. The size check above guards against that.
    auto by_name = [&](std::string_view name) {
        for (const auto& e : entries)
            if (e.name == name) return e;
        return DirectoryEntry{};
    };
    // The only folder inside repo is .git, so dot folders count as children even though a listing
    // leaves them out.
    EXPECT_TRUE(by_name("repo").has_children);
    EXPECT_TRUE(by_name("repo").is_git_repo);
    EXPECT_TRUE(by_name("worktree").is_git_repo);
    EXPECT_FALSE(by_name("worktree").has_children);
    EXPECT_FALSE(by_name("files-only").has_children);
    EXPECT_FALSE(by_name("with-link").has_children);
    EXPECT_EQ(record::to_json_text(by_name("repo")),
              R"({"name":"repo","path":")" + root_ + R"(/repo","has_children":true,"is_dir":true,"is_git_repo":true})");
}

TEST_F(Browse, BadPathsAndUnreadableFolders) {
    test::write_file(dir_.path() / "file.txt", "x");
    // The last path contains a zero byte, and the length of 2 keeps it in the string. A C call
    // would stop at that byte and see the existing root folder, so it has to be refused
    // beforehand.
    for (std::string bad : {std::string(), root_ + "/file.txt", root_ + "/missing", root_ + std::string("\0x", 2)}) {
        auto result = list_directory(bad, false);
        ASSERT_FALSE(result) << bad;
        EXPECT_EQ(result.error().status, 400);
        EXPECT_EQ(result.error().message, "Path does not exist or is not a directory");
    }
    // Root ignores permission bits and could read the locked folder, so this part runs only for
    // other users.
    if (::geteuid() != 0) {
        fs::create_directory(dir_ / "locked");
        ::chmod((dir_ / "locked").c_str(), 0);
        auto result = list_directory(root_ + "/locked", false);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().status, 403);
        EXPECT_EQ(result.error().message, "Permission denied (os error 13)");
    }
}

TEST_F(Browse, NonUtf8NamesAreListedWithReplacementCharacters) {
    // Neither 0xE9 at the end of a name nor 0xFF is valid UTF-8. Each is replaced by U+FFFD so
    // that the names can go into JSON.
    fs::create_directory(dir_ / "caf\xE9");
    test::write_file(dir_.path() / "bad\xFFname.txt", "x");
    auto entries = list_directory(root_, true);
    ASSERT_TRUE(entries);
    EXPECT_THAT(names(*entries), ElementsAre("caf\uFFFD", "bad\uFFFDname.txt"));
    EXPECT_EQ(record::to_json_text(*entries).find("\xFF"), std::string::npos);
}

TEST_F(Browse, WithoutAPathTheRootIsTheOnlyDrive) {
    // No path at all asks for the drives, whereas an empty string is an error, as
    // BadPathsAndUnreadableFolders checks.
    auto drives = list_directory(std::nullopt, true);
    ASSERT_TRUE(drives);
    ASSERT_EQ(drives->size(), 1u);
    EXPECT_EQ((*drives)[0].path, "/");
    EXPECT_TRUE((*drives)[0].is_dir);
    EXPECT_TRUE((*drives)[0].has_children);
}

TEST_F(Browse, CompletionReadsTheFolderOrFiltersItsParent) {
    for (auto name : {"Users", "usr", "Other", ".hidden"}) fs::create_directory(dir_ / name);
    fs::create_directory(dir_ / "Users" / "dev");
    test::write_file(dir_.path() / "user-file", "x");

    // Without a trailing slash the last part is a prefix to look for in the parent, ignoring case.
    // "us" finds Users and usr, but not user-file, because only folders are offered.
    EXPECT_THAT(names(complete_path(root_ + "/us")), ElementsAre("Users", "usr"));
    EXPECT_THAT(names(complete_path(root_ + "/Users")), ElementsAre("Users"));
    // With a trailing slash the folder itself is read, and here dot folders are included, unlike
    // in list_directory.
    EXPECT_THAT(names(complete_path(root_ + "/")), ElementsAre(".hidden", "Other", "Users", "usr"));
    EXPECT_THAT(names(complete_path(root_ + "/Users/")), ElementsAre("dev"));
    // The ".." is not resolved: it counts as no prefix, so the content of Users is listed and not
    // that of the root folder.
    EXPECT_THAT(names(complete_path(root_ + "/Users/..")), ElementsAre("dev"));
    EXPECT_TRUE(complete_path(root_ + "/missing/").empty());
    EXPECT_TRUE(complete_path("relative").empty());
    // An empty text still gives suggestions, while a relative path gives none.
    EXPECT_FALSE(complete_path("").empty());

    auto users = complete_path(root_ + "/Us")[0];
    EXPECT_EQ(users.path, root_ + "/Users");
    // Users does contain dev, but completion reports false here, so this flag is no evidence that
    // a suggested folder is empty.
    EXPECT_FALSE(users.has_children);
    EXPECT_FALSE(users.is_git_repo);
    EXPECT_TRUE(users.is_dir);
}

TEST_F(Browse, PathCheck) {
    fs::create_directories(dir_ / "dev" / "app");
    test::write_file(dir_.path() / "file.txt", "x");
    // A trailing slash or "/." does not hide the last name. Where the path ends in ".." or is just
    // "/", there is no name and the field is left out of the JSON.
    EXPECT_EQ(record::to_json_text(validate_path(root_ + "/dev/app/")), R"({"valid":true,"name":"app"})");
    EXPECT_EQ(record::to_json_text(validate_path(root_ + "/dev/app/.")), R"({"valid":true,"name":"app"})");
    EXPECT_EQ(record::to_json_text(validate_path("/")), R"({"valid":true})");
    EXPECT_EQ(record::to_json_text(validate_path(root_ + "/dev/app/..")), R"({"valid":true})");
    EXPECT_EQ(record::to_json_text(validate_path(root_ + "/file.txt")), R"({"valid":false})");
    EXPECT_EQ(record::to_json_text(validate_path(root_ + "/missing")), R"({"valid":false})");
}

TEST(Home, ComesFromTheEnvironment) {
    test::ScopedEnv home;
    home.set("HOME", "/somewhere/home");
    EXPECT_EQ(home_directory(), "/somewhere/home");
    // Removes the variable, after which a fallback must still give some directory.
    home.set("HOME", std::nullopt);
    EXPECT_FALSE(home_directory().empty());
}

}  // namespace
}  // namespace kestrova::directories
