/*
 * Walks one lock file through the conditions that protect it: first its age, then an open
 * descriptor, and last neither, when it is removed. The steps build on each other, so their order
 * matters.
 */
#include "git/index_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/git_repo.hpp"

namespace kestrova::git {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Returns void because ASSERT macros need that; a failure leaves only this helper, not the calling
// test.
void age_file(const fs::path& path, std::chrono::seconds age) {
    const timespec when{::time(nullptr) - static_cast<time_t>(age.count()), 0};
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(StaleIndexLock, RemovesOnlyAnOldLockThatNoProcessHolds) {
    test::TempDir tmp;
    const fs::path lock = tmp.path() / "index.lock";

    test::write_file(lock, "");
    remove_stale_index_lock(tmp.path(), lock, 60s);
    EXPECT_TRUE(fs::exists(lock)) << "a young lock may belong to a git that is starting";

    age_file(lock, 120s);
    // At 120 seconds the lock is past the 60 second limit, so this descriptor is all that keeps
    // it.
    const int held = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    EXPECT_TRUE(is_open_by_any_process(lock));
    remove_stale_index_lock(tmp.path(), lock, 60s);
    EXPECT_TRUE(fs::exists(lock)) << "a running process holds it";
    ::close(held);

    EXPECT_FALSE(is_open_by_any_process(lock));
    remove_stale_index_lock(tmp.path(), lock, 60s);
    EXPECT_FALSE(fs::exists(lock));

    remove_stale_index_lock(tmp.path(), lock, 60s);  // nothing there: nothing happens
}

}  // namespace
}  // namespace kestrova::git
