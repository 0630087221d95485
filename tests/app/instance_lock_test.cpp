/*
 * Exercises the lock that gives a config folder to one holder at a time. InstanceLock::acquire
 * yields either a lock object or an error whose text depends on whether the holder has called
 * record_address yet, and destroying the object frees the folder.
 */
#include "app/instance_lock.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>

#include "helpers.hpp"

namespace kestrova::app {
namespace {

using namespace std::chrono_literals;

TEST(InstanceLock, ASecondHolderIsToldWhereTheFirstRuns) {
    test::TempDir dir;
    // Neither level exists yet, so acquire has to create both before it can place server.lock
    // there.
    const auto config = dir.path() / "new" / "kestrova";
    // The optional lets reset() end the lock in the middle of the test.
    std::optional<InstanceLock> first(InstanceLock::acquire(config, 0ms).value());
    struct stat st {};
    ASSERT_EQ(::stat((config / "server.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Still starting: nothing recorded yet.
    auto early = InstanceLock::acquire(config, 0ms);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().message(), "Kestrova is already running with the config folder " + config.string() +
                                           " (still starting, its address is not known yet)");

    ASSERT_TRUE(first->record_address("http://127.0.0.1:3101"));
    auto refused = InstanceLock::acquire(config, 0ms);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "Kestrova is already running at http://127.0.0.1:3101 (config folder " + config.string() + ")");

    // Released with its holder; what it recorded no longer counts.
    first.reset();
    // This holder records no address, so the third caller must not be shown the one the first
    // holder left.
    std::optional<InstanceLock> next(InstanceLock::acquire(config, 0ms).value());
    auto third = InstanceLock::acquire(config, 0ms);
    ASSERT_FALSE(third);
    EXPECT_NE(third.error().message().find("its address is not known yet"), std::string::npos)
        << third.error().message();
}

TEST(InstanceLock, AFolderThatCannotBeMadeIsAnError) {
    test::TempDir dir;
    // A regular file stands where a parent folder is needed, which Linux reports as ENOTDIR,
    // number 20.
    test::write_file(dir.path() / "file", "x");
    auto lock = InstanceLock::acquire(dir.path() / "file" / "kestrova", 0ms);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().message(), "Failed to lock the config folder " +
                                          (dir.path() / "file" / "kestrova").string() +
                                          ": Not a directory (os error 20)");
}

}  // namespace
}  // namespace kestrova::app
