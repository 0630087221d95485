/*
 * Runs a table of TMPDIR values through temporary_folder() and TempFolder, which must agree on the
 * parent folder: the value itself when it is absolute and names an existing folder, and /tmp in
 * the other rows.
 */
#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::platform {
namespace {

TEST(TemporaryFolder, IsTmpdirWhenItNamesAnAbsoluteFolderElseTmp) {
    test::TempDir dir;
    test::write_file(dir / "a-file", "not a folder");
    struct Case {
        std::string name;
        std::optional<std::string> tmpdir;
        std::string folder;
    };
    // The row "." does name an existing folder, so being relative is the one thing that rules it
    // out.
    const std::vector<Case> cases = {
        {"an absolute folder", dir.path().string(), dir.path().string()},
        {"unset", std::nullopt, "/tmp"},
        {"empty", "", "/tmp"},
        {"no such folder", "/no/such/folder", "/tmp"},
        {"a file", (dir / "a-file").string(), "/tmp"},
        {"a relative folder", ".", "/tmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedEnv env("TMPDIR", c.tmpdir);
        EXPECT_EQ(temporary_folder(), c.folder);
        const TempFolder made("kestrova-rule-");
        ASSERT_FALSE(made.path().empty());
        EXPECT_EQ(made.path().parent_path(), c.folder);
    }
}

}  // namespace
}  // namespace kestrova::platform
