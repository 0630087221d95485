/*
 * Checks which folder reveal_in_file_manager hands to its opener, with a shell script in place of
 * a desktop program. FakeOpener writes the script, the test passes its path, and arguments() waits
 * for the record, as a successful call does not prove that the script has finished.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "projects/reveal.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::projects {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A stand-in for xdg-open that writes down what it was asked to open.
class FakeOpener {
public:
    FakeOpener() {
        script_ = dir_ / "xdg-open";
        // printf repeats its format for each argument, so a single "/a" is recorded as "/a|" and a
        // second argument would show. The record is renamed into place when complete, so
        // arguments() can read it as soon as the file exists.
        test::write_file(script_, "#!/bin/sh\nprintf '%s|' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.args\"\n");
        ::chmod(script_.c_str(), 0755);
    }
    std::string path() const { return script_.string(); }
    // Waits for the opener to have run; the limit only ends a broken test.
    std::string arguments() const {
        fs::path args = script_.string() + ".args";
        test::eventually([&] { return fs::exists(args); });
        return test::read_file(args);
    }

private:
    test::TempDir dir_;
    fs::path script_;
};

TEST(Reveal, OpensFoldersAndTheFolderOfAFile) {
    test::TempDir project;
    test::write_file(project / "src/main.rs", "x");
    {
        FakeOpener opener;
        ASSERT_TRUE(reveal_in_file_manager((project / "src").string(), opener.path()));
        EXPECT_EQ(opener.arguments(), (project / "src").string() + "|");
    }
    {
        // A new opener has no record yet, so the wait cannot be met by the earlier call's file.
        FakeOpener opener;
        ASSERT_TRUE(reveal_in_file_manager((project / "src/main.rs").string(), opener.path()));
        EXPECT_EQ(opener.arguments(), (project / "src").string() + "|");
    }
}

TEST(Reveal, AnOpenerThatCannotStartIsReported) {
    auto result = reveal_in_file_manager("/tmp", "/nonexistent/xdg-open");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().status, 500);
    EXPECT_EQ(result.error().message, "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kestrova::projects
