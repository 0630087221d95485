/*
 * Checks two path rules on real folders and symlinks: canonical_path_string resolves what exists
 * and hands back other text unchanged, and resolve_reveal_target keeps a request inside its
 * project. Expected values come from fs::canonical, because the temporary folder may itself lie
 * behind a symlink.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "projects/canonical_path.hpp"
#include "projects/reveal_target.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::projects {
namespace {

namespace fs = std::filesystem;

TEST(CanonicalPath, ResolvesOrKeepsTheText) {
    test::TempDir dir;
    fs::create_directories(dir / "real" / "sub");
    fs::create_directory_symlink(dir / "real", dir / "link");
    std::string real = fs::canonical(dir / "real").string();
    EXPECT_EQ(canonical_path_string((dir / "real/sub/..").string()), real);
    EXPECT_EQ(canonical_path_string((dir / "link").string() + "/"), real);
    EXPECT_EQ(canonical_path_string("/no/such/place"), "/no/such/place");
    EXPECT_EQ(canonical_path_string(""), "");
    EXPECT_EQ(canonical_path_string("/"), "/");
}

TEST(RevealTarget, InsideTheProjectOnly) {
    test::TempDir dir;
    fs::create_directories(dir / "project" / "src");
    fs::create_directories(dir / "beside");
    test::write_file(dir / "project/src/main.rs", "x");
    // By name "out" is inside the project, but it leads to beside; a check made before links are
    // resolved would let it through.
    fs::create_directory_symlink(dir / "beside", dir / "project" / "out");
    std::string project = (dir / "project").string();
    std::string canonical_project = fs::canonical(project).string();

    // Without a path the project text comes back as given, even when the folder is gone. An empty
    // path is resolved instead and yields the canonical form.
    EXPECT_EQ(*resolve_reveal_target(project, std::nullopt), project);
    EXPECT_EQ(*resolve_reveal_target(project, ""), canonical_project);
    EXPECT_EQ(*resolve_reveal_target(project, "src/main.rs"), canonical_project + "/src/main.rs");
    EXPECT_EQ(*resolve_reveal_target(project, canonical_project + "/src"), canonical_project + "/src");
    EXPECT_EQ(*resolve_reveal_target("/gone/project", std::nullopt), "/gone/project");

    struct Case {
        std::string path;
        int status;
        std::string message;
    };
    // Existing places outside the project give 403, and a path that cannot be found gives 400. In
    // the last row the length 10 keeps the NUL and the "/../.." after it; cut at the NUL, the path
    // would be "src" and would pass.
    const Case failures[] = {
        {"..", 403, "Path outside project"},
        {"src/../../beside", 403, "Path outside project"},
        {(dir / "beside").string(), 403, "Path outside project"},
        {"out", 403, "Path outside project"},
        {"missing.txt", 400, "No such file or directory (os error 2)"},
        {std::string("src\0/../..", 10), 400, "No such file or directory (os error 2)"},
    };
    for (const auto& c : failures) {
        auto result = resolve_reveal_target(project, c.path);
        ASSERT_FALSE(result) << c.path;
        EXPECT_EQ(result.error().status, c.status) << c.path;
        EXPECT_EQ(result.error().message, c.message) << c.path;
    }
    auto no_project = resolve_reveal_target("/gone/project", "x");
    ASSERT_FALSE(no_project);
    EXPECT_EQ(no_project.error().status, 400);
}

}  // namespace
}  // namespace kestrova::projects
