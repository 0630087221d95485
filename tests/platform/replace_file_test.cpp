#include "platform/replace_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

#include "support/temp_dir.hpp"

namespace kestrova::platform {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

unsigned mode_of(const fs::path& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    return st.st_mode & 07777;
}

// The new text arrives as a new file: a reader holding the old one (here a
// second link) keeps the old text whole, and no temporary stays behind.
TEST(ReplaceFile, RenamesANewFileOverTheOld) {
    test::TempDir dir;
    const fs::path file = dir / "doc.json";
    test::write_file(file, "old text");
    fs::create_hard_link(file, dir / "reader");

    ASSERT_TRUE(replace_file(file, "new text"));
    EXPECT_EQ(test::read_file(file), "new text");
    EXPECT_EQ(test::read_file(dir / "reader"), "old text");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"doc.json", "reader"}));

    ASSERT_TRUE(replace_file(dir / "fresh.service", "unit", {.mode = 0644}));
    EXPECT_EQ(test::read_file(dir / "fresh.service"), "unit");
    EXPECT_EQ(mode_of(dir / "fresh.service"), 0644u);
}

TEST(ReplaceFile, AFailedStepNamesItselfAndLeavesNothingBehind) {
    test::TempDir dir;
    auto missing = replace_file(dir / "no-folder" / "doc.json", "text");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().step, ReplaceFileFailure::Step::create_temporary);
    EXPECT_EQ(missing.error().error, ENOENT);

    // A folder in the file's place cannot be renamed over.
    fs::create_directories(dir / "doc.json" / "inside");
    auto refused = replace_file(dir / "doc.json", "text", {.temporary_prefix = ".doc.json.tmp-"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().step, ReplaceFileFailure::Step::rename);
    EXPECT_EQ(refused.error().error, EISDIR);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"doc.json"}));
}

}  // namespace
}  // namespace kestrova::platform
