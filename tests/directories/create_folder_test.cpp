/*
 * Runs create_directory against real temporary directories and checks the returned entry, the
 * error's status and message, and what is left on disk. One test covers success, one a table of
 * refusals, and one a parent without write permission. The tests share no state, since each builds
 * its own TempDir.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "directories/create_folder.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::directories {
namespace {

namespace fs = std::filesystem;

TEST(CreateFolder, CreatesTheTrimmedNameUnderTheCanonicalParent) {
    test::TempDir dir;
    fs::create_directory(dir / "parent");
    auto made = create_directory((dir / "parent//.").string(), "  New Folder\t");
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(made->name, "New Folder");
    // The expected path starts from the canonical temp directory, because the result has links
    // resolved and the "//." of the parent removed.
    EXPECT_EQ(made->path, (fs::canonical(dir.path()) / "parent" / "New Folder").string());
    EXPECT_TRUE(made->is_dir);
    EXPECT_FALSE(made->has_children);
    EXPECT_FALSE(made->is_git_repo);
    EXPECT_TRUE(fs::is_directory(dir / "parent" / "New Folder"));
}

TEST(CreateFolder, RefusesBadInputWithoutTouchingTheDisk) {
    test::TempDir dir;
    fs::create_directory(dir / "parent");
    test::write_file(dir.path() / "parent/file", "x");
    // The link's target is absent, so a check that follows links would call the name free; the
    // case below expects 409.
    fs::create_symlink(dir / "nowhere", dir / "parent" / "dangling");
    std::string parent = (dir / "parent").string();

    struct Case {
        std::string parent;
        std::string name;
        int status;
        std::string message;
    };
    // The explicit lengths 9 and 3 keep the bytes from the NUL on, which a plain literal would
    // lose. The 300-byte name exceeds Linux's 255-byte limit, and error 36 is Linux's number for
    // that.
    const std::vector<Case> cases = {
        {parent, "", 400, "Invalid directory name"},
        {parent, " \u00a0 ", 400, "Invalid directory name"},
        {parent, ".", 400, "Invalid directory name"},
        {parent, "..", 400, "Invalid directory name"},
        {parent, "a/b", 400, "Invalid directory name"},
        {parent, "..\\x", 400, "Invalid directory name"},
        {parent, std::string("evil\0name", 9), 400, "Invalid directory name"},
        {(dir / "parent/file").string(), "x", 400, "Parent directory does not exist"},
        {(dir / "missing").string(), "x", 400, "Parent directory does not exist"},
        {parent + std::string("\0/x", 3), "x", 400, "Parent directory does not exist"},
        {parent, "file", 409, "Directory already exists"},
        {parent, "dangling", 409, "Directory already exists"},
        {parent, std::string(300, 'n'), 500, "File name too long (os error 36)"},
    };
    for (const auto& c : cases) {
        auto result = create_directory(c.parent, c.name);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().status, c.status) << c.name;
        EXPECT_EQ(result.error().message, c.message) << c.name;
    }
    // "evil" would appear if the name were cut at its NUL, and "a" if "a/b" were created as nested
    // directories.
    EXPECT_FALSE(fs::exists(dir / "parent" / "evil"));
    EXPECT_FALSE(fs::exists(dir / "parent" / "a"));
}

TEST(CreateFolder, PermissionDenied) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
    test::TempDir dir;
    fs::create_directory(dir / "ro");
    // Read and execute still let the parent be opened and searched, so the missing write bit is
    // what stops the new entry.
    fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    auto result = create_directory((dir / "ro").string(), "x");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().status, 403);
    EXPECT_EQ(result.error().message, "Permission denied");
}

}  // namespace
}  // namespace kestrova::directories
