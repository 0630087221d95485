/*
 * Tests how a requested search directory is resolved against the project, on a temporary tree with
 * a folder beside the project and a link leading to it. Accepted paths come back canonical, and
 * refusals carry a status and a message.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "search/search_dir.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::search {
namespace {

namespace fs = std::filesystem;

TEST(SearchDir, ResolvesInsideTheProjectAndRefusesTheRest) {
    test::TempDir dir;
    fs::create_directories(dir / "project" / "src" / "lib");
    fs::create_directories(dir / "beside");
    test::write_file(dir.path() / "project/file.txt", "x");
    // Lies inside the project by name but leads outside it, so checking the path's text alone
    // would accept it.
    fs::create_directory_symlink(dir / "beside", dir / "project" / "escape");
    fs::path project = dir / "project";

    auto plain = resolve_search_dir(project, std::nullopt);
    ASSERT_TRUE(plain);
    // Without a requested path the project comes back as given, not made canonical.
    EXPECT_EQ(*plain, project);
    EXPECT_EQ(*resolve_search_dir(project, "src/"), fs::canonical(project / "src"));
    EXPECT_EQ(*resolve_search_dir(project, ""), fs::canonical(project));
    EXPECT_EQ(*resolve_search_dir(project, (project / "src/lib").string()), fs::canonical(project / "src/lib"));

    struct Case {
        std::string path;
        int status;
        const char* message;
    };
    // In the last case the explicit length 17 keeps the embedded NUL; without it the string would
    // end at "src", which exists.
    const Case failures[] = {
        {"../beside", 400, "Path is outside project directory"},
        {(dir / "beside").string(), 400, "Path is outside project directory"},
        {"escape", 400, "Path is outside project directory"},
        {"missing", 400, "Directory does not exist"},
        {"file.txt", 400, "Path is not a directory"},
        {std::string("src\0/../../beside", 17), 400, "Directory does not exist"},
    };
    for (const auto& c : failures) {
        auto result = resolve_search_dir(project, c.path);
        ASSERT_FALSE(result) << c.path;
        EXPECT_EQ(result.error().status, c.status) << c.path;
        EXPECT_EQ(result.error().message, c.message) << c.path;
    }
    auto gone = resolve_search_dir(dir / "nothing", std::nullopt);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message, "Project directory does not exist");
}

}  // namespace
}  // namespace kestrova::search
