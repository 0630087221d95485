#include <gtest/gtest.h>

#include <string>

#include "script_check.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::test {
namespace {

ScriptCheck check_packages(const std::filesystem::path& packages) {
    return run_script_check("check-packages", {server_binary().parent_path().string(), packages.string()});
}

// The run group names every package whose library the server or a module
// loads; one left out fails the check, naming the package and who needs it.
TEST(CheckPackages, EveryLibraryTheServerAndItsModulesLoadIsListed) {
    const auto listed = source_dir() / "scripts" / "packages";
    auto full = check_packages(listed);
    EXPECT_TRUE(full.passed) << full.output;

    TempDir dir;
    std::string without = read_file(listed);
    const auto line = without.find("run libpq5\n");
    ASSERT_NE(line, std::string::npos);
    without.erase(line, std::string("run libpq5\n").size());
    write_file(dir / "packages", without);
    auto partial = check_packages(dir / "packages");
    EXPECT_FALSE(partial.passed);
    EXPECT_NE(partial.output.find("scripts/packages lacks \"run libpq5\", needed by kestrova-postgres.so:libpq.so.5"),
              std::string::npos)
        << partial.output;
}

}  // namespace
}  // namespace kestrova::test
