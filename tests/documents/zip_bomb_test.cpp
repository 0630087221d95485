/*
 * Checks that a ZIP part which is tiny when deflated but expands to hundreds of MiB is refused
 * before its bytes fill memory. Each archive is built by a Python script held as a string: the
 * fields of a Bomb become its arguments, and bomb_of returns the finished ZIP as bytes. One test
 * hands these bytes to ZipArchive and measures memory growth around a single read; the other sends
 * them through convert_to_markdown, where a lower cap applies.
 */
#include <gtest/gtest.h>

#include "documents/convert.hpp"
#include "documents/zip_archive.hpp"
#include "platform/run_captured.hpp"
#include "support/peak_memory.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::documents {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Writes a ZIP of one deflated part: `head`, `filler` bytes of `fill` (its code), `tail`;
// its sizes declared as `declared` bytes, or truthfully when that is -1.
constexpr std::string_view make_bomb = R"PY(
import struct, sys, zlib
out, name, head, fill, filler, tail, declared = sys.argv[1:8]
head, tail, fill, filler, declared = head.encode(), tail.encode(), bytes([int(fill)]), int(filler), int(declared)
deflate = zlib.compressobj(9, zlib.DEFLATED, -15)
crc, size, data = 0, 0, []
def add(piece):
    global crc, size
    crc = zlib.crc32(piece, crc)
    size += len(piece)
    data.append(deflate.compress(piece))
add(head)
block = fill * (1 << 20)
while filler > 0:
    add(block[:filler])
    filler -= len(block)
add(tail)
data.append(deflate.flush())
body = b"".join(data)
size = declared if declared >= 0 else size
name = name.encode()
local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0, crc, len(body), size, len(name), 0) + name
central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 8, 0, 0, crc, len(body), size, len(name),
                      0, 0, 0, 0, 0, 0) + name
end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), len(local) + len(body), 0)
open(out, "wb").write(local + body + central + end)
)PY";

struct Bomb {
    std::string part;
    std::string head;
    char fill = '\0';
    std::uint64_t filler = 0;
    std::string tail;
    std::int64_t declared = -1;  // -1: the true size
};

// The script compresses one 1 MiB block at a time, so 300 MiB of filler is not held whole there
// either; its slice cuts the last block short when the filler is not a multiple of 1 MiB.
std::string bomb_of(const Bomb& b) {
    test::TempDir dir;
    test::write_file(dir.path() / "make.py", make_bomb);
    platform::ProcessSpec spec;
    spec.program = "python3";
    // The order must match the unpacking of sys.argv[1:8] in the script. The fill travels as a
    // decimal code because an argument cannot carry a NUL byte, and the unsigned cast keeps codes
    // from 128 up from turning negative, which Python's bytes() would reject.
    spec.args = {(dir.path() / "make.py").string(),
                 (dir.path() / "bomb.zip").string(),
                 b.part,
                 b.head,
                 std::to_string(static_cast<unsigned char>(b.fill)),
                 std::to_string(b.filler),
                 b.tail,
                 std::to_string(b.declared)};
    auto ran = platform::run_captured_blocking(std::move(spec), 120s, 1 << 16);
    EXPECT_TRUE(ran && ran->status.success()) << (ran ? ran->stderr_text : "no start");
    return test::read_file(dir.path() / "bomb.zip");
}

constexpr std::uint64_t mib = 1 << 20;

TEST(ZipBomb, APartIsRefusedBeforeItsBytesAreHeld) {
    struct Case {
        std::string name;
        Bomb bomb;
        ZipReadError::Kind kind;
        std::string message;
    };
    // With -1 the header truthfully says 314572800 bytes, above the cap of 268435456, so the
    // declared size alone decides. A declared 1000 fits the cap, and only inflating beyond it
    // shows the mismatch, hence a different kind.
    const std::vector<Case> cases = {
        {"declared past the cap",
         {"word/document.xml", "", '\0', 300 * mib, "", -1},
         ZipReadError::Kind::too_large,
         "entry word/document.xml expands past 268435456 bytes"},
        {"declared small, inflating large",
         {"word/document.xml", "", '\0', 300 * mib, "", 1000},
         ZipReadError::Kind::damaged,
         "entry word/document.xml inflates past its declared size"},
    };
    for (const auto& c : cases) {
        const std::string data = bomb_of(c.bomb);
        auto archive = ZipArchive::open(data);
        ASSERT_TRUE(archive) << c.name << ": " << archive.error().text();
        // Taken once the archive is built and opened, so that work does not count as growth. The
        // subtraction below is unsigned and relies on the later peak not being lower.
        const std::size_t before = test::peak_memory_bytes();
        // Even under a cap as large as 256 MiB, little is inflated before the refusal.
        auto read = archive->read("word/document.xml", 256 * mib);
        const std::size_t grown_mib = (test::peak_memory_bytes() - before) / mib;
        ASSERT_FALSE(read) << c.name;
        EXPECT_EQ(read.error().kind, c.kind) << c.name;
        EXPECT_EQ(read.error().message, c.message) << c.name;
        EXPECT_LT(grown_mib, 16u) << c.name;
    }
}

TEST(ZipBomb, AWordBodyIsCappedToWhatARealOneHolds) {
    const std::string wordml = R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)";
    struct Case {
        std::string name;
        std::string file_name;
        std::string data;
        std::string error;
    };
    // Well-formed bodies, mostly blanks.
    auto docx = [&](std::uint64_t blanks) {
        return bomb_of({"word/document.xml", wordml + "<w:body>", ' ', blanks, "</w:body></w:document>", -1});
    };
    // 40 MiB is 41943040 bytes, over the 33554432 (32 MiB) that the conversion allows; 20 MiB is
    // 20971520 and passes. An empty error marks a case that must convert.
    const std::vector<Case> cases = {
        {"a Word body of 40 MiB", "big.docx", docx(40 * mib),
         "io error: entry word/document.xml expands past 33554432 bytes"},
        {"a Word body of 20 MiB", "fine.docx", docx(20 * mib), ""},
    };
    for (const auto& c : cases) {
        test::TempDir project;
        auto written = convert_to_markdown(project.path(), c.file_name, c.data);
        if (c.error.empty()) {
            EXPECT_TRUE(written) << c.name << ": " << written.error().text();
        } else {
            ASSERT_FALSE(written) << c.name;
            EXPECT_EQ(written.error().text(), c.error) << c.name;
        }
    }
}

}  // namespace
}  // namespace kestrova::documents
