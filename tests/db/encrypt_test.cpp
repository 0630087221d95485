/*
 * Checks that whole files are written and read back byte for byte, and that failures of the system
 * come back as io errors with fixed texts. The helpers run the file tasks through run_task and
 * hand back plain expected values, so the tests read like ordinary blocking code. Each test works
 * in a temporary folder of its own.
 */
#include "db/encrypt.hpp"

#include <gtest/gtest.h>

#include "support/io_threads.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::db::encrypt {
namespace {

using test::run_task;
using Bytes = std::vector<std::uint8_t>;

std::expected<Bytes, DbError> read(const std::filesystem::path& path) {
    return run_task([&]() { return read_file(path); });
}
// Only whether a read failed, and how.
std::expected<void, DbError> read_outcome(const std::filesystem::path& path) {
    auto content = read(path);
    if (!content) return std::unexpected(content.error());
    return {};
}
std::expected<void, DbError> write(const std::filesystem::path& path, Bytes content) {
    return run_task([&]() { return write_file(path, std::move(content)); });
}

TEST(EncryptFiles, BytesGoInAndOutUnchanged) {
    test::TempDir dir;
    Bytes every_byte;
    for (int i = 0; i < 256; ++i) every_byte.push_back(static_cast<std::uint8_t>(i));
    // The line ends would be altered by a text mode that translates them.
    every_byte.insert(every_byte.end(), {'\r', '\n', '\n'});
    ASSERT_TRUE(write(dir / "all", every_byte));
    EXPECT_EQ(read(dir / "all"), every_byte);

    // A shorter content replaces the file entirely; an empty one empties it.
    ASSERT_TRUE(write(dir / "all", Bytes{'x'}));
    EXPECT_EQ(read(dir / "all"), Bytes{'x'});
    ASSERT_TRUE(write(dir / "all", Bytes{}));
    auto empty = read(dir / "all");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(EncryptFiles, SystemFailuresAreIoErrors) {
    test::TempDir dir;
    struct Case {
        std::string name;
        std::function<std::expected<void, DbError>()> run;
        std::string text;
    };
    // Writing doesn't create missing parent folders. The texts join the Linux error message with
    // its number, such as 21 for a folder used as a file.
    const std::vector<Case> cases = {
        {"read missing", [&] { return read_outcome(dir / "absent"); },
         "io error: No such file or directory (os error 2)"},
        {"read folder", [&] { return read_outcome(dir.path()); }, "io error: Is a directory (os error 21)"},
        {"write into missing folder", [&] { return write(dir / "no" / "file", Bytes{1}); },
         "io error: No such file or directory (os error 2)"},
        {"write over folder", [&] { return write(dir.path(), Bytes{1}); }, "io error: Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        // Each operation runs only here, so a failure is reported with its case's name.
        auto result = c.run();
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().kind, DbError::Kind::io) << c.name;
        EXPECT_EQ(result.error().display(), c.text) << c.name;
    }
}

}  // namespace
}  // namespace kestrova::db::encrypt
