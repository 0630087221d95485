/*
 * Tests how move_blocking behaves when the rename function passed to it reports a cross-device
 * link error, so that the move has to copy the tree and then remove the source. The fixture lays
 * out a project with links that lead outside, upwards and inwards; one test checks a move that
 * completes, the other a move stopped by an entry that cannot be copied.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "files/entry_ops.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::files {
namespace {

namespace fs = std::filesystem;

// Stands in for a rename between two file systems.
std::error_code other_device(const fs::path&, const fs::path&) {
    return std::make_error_code(std::errc::cross_device_link);
}

class MoveAcrossDevices : public ::testing::Test {
protected:
    MoveAcrossDevices() {
        test::write_file(project() / "tree/a/b.txt", "b");
        test::write_file(tmp.path() / "secret.txt", "secret");
        fs::create_symlink(tmp.path() / "secret.txt", project() / "tree/leak");
        // Seen from tree/a this leads back to tree, so a copy that followed links would descend
        // into the same folders again and again.
        fs::create_directory_symlink("..", project() / "tree/a/up");
        fs::create_symlink("a/b.txt", project() / "tree/inner");
        fs::create_directories(project() / "dest");
    }
    fs::path project() const { return tmp.path() / "proj"; }
    std::string root() const { return project().string(); }
    test::TempDir tmp;
};

TEST_F(MoveAcrossDevices, LinksTravelAsLinksAndTheSourceGoesOnlyOnceCopied) {
    ASSERT_TRUE(move_blocking(root(), "tree", "dest/tree", other_device));
    // symlink_status does not follow links, so a leftover link at this path would count as
    // existing even if its target were gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(project() / "tree")));
    EXPECT_EQ(test::read_file(project() / "dest/tree/a/b.txt"), "b");
    EXPECT_EQ(fs::read_symlink(project() / "dest/tree/leak"), tmp.path() / "secret.txt");
    EXPECT_EQ(fs::read_symlink(project() / "dest/tree/a/up"), "..");
    EXPECT_EQ(fs::read_symlink(project() / "dest/tree/inner"), "a/b.txt");
    EXPECT_EQ(test::read_file(tmp.path() / "secret.txt"), "secret");

    // A link named by the request moves as the link.
    ASSERT_TRUE(move_blocking(root(), "dest/tree/leak", "leak", other_device));
    EXPECT_EQ(fs::read_symlink(project() / "leak"), tmp.path() / "secret.txt");
    EXPECT_FALSE(fs::is_symlink(project() / "dest/tree/leak"));
}

TEST_F(MoveAcrossDevices, WhatCannotBeCopiedKeepsTheWholeSource) {
    // A named pipe is not a regular file, and its presence alone must leave the files and links
    // around it in place.
    ASSERT_EQ(::mkfifo((project() / "tree/a/pipe").c_str(), 0644), 0);
    auto moved = move_blocking(root(), "tree", "dest/tree", other_device);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), (FileError{500, "Not a regular file"}));
    EXPECT_EQ(test::read_file(project() / "tree/a/b.txt"), "b");
    EXPECT_TRUE(fs::is_symlink(project() / "tree/leak"));
    EXPECT_TRUE(fs::is_symlink(project() / "tree/a/up"));
    EXPECT_TRUE(fs::is_fifo(project() / "tree/a/pipe"));
}

}  // namespace
}  // namespace kestrova::files
