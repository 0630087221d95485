/*
 * Wraps a stream in a compound file built by the fixture and reads it back through
 * read_compound_stream, first intact and then with single fields overwritten. Damage must end in a
 * specific error, and the same bytes given to spreadsheet_to_markdown must end in its general
 * format error. The last test does the same for a stream above the size cap.
 */
#include "documents/compound_file.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "documents/spreadsheet.hpp"
#include "xls_fixture.hpp"

namespace kestrova::documents {
namespace {

using test::compound_file_of;
using test::CompoundLayout;
using test::put_u32;

// Bytes that tell where they were in the stream.
std::string numbered_bytes(std::size_t size) {
    // Counts upwards with commas and cuts the text to length, so size 5 gives "0,1,2". Sectors
    // read twice, skipped or swapped therefore change the result instead of matching by chance.
    std::string out;
    for (std::size_t i = 0; out.size() < size; ++i) out += std::to_string(i) + ",";
    out.resize(size);
    return out;
}

TEST(CompoundFile, StreamsAreReadFromRegularSectorsAndTheMiniStream) {
    for (const std::uint32_t sector_size : {512u, 4096u}) {
        // The format keeps streams below 4096 bytes in the mini stream and larger ones in regular
        // sectors, so 4095 and 4096 sit on either side of that switch. Size 0 covers a stream
        // without any data.
        for (const std::size_t size :
             {std::size_t{0}, std::size_t{100}, std::size_t{4095}, std::size_t{4096}, std::size_t{20'000}}) {
            const std::string stream = numbered_bytes(size);
            const std::string file = compound_file_of("Workbook", stream, sector_size);
            // The odd casing shows that stream names are matched without regard to case.
            EXPECT_EQ(read_compound_stream(file, "workBOOK", 1 << 20).value(), stream) << sector_size << " " << size;
            auto missing = read_compound_stream(file, "Book", 1 << 20);
            ASSERT_FALSE(missing);
            EXPECT_EQ(missing.error().kind, CompoundFileError::Kind::not_found);
        }
    }
    // A file cut inside its last sector still gives the stream it holds.
    const std::string stream = numbered_bytes(5000);
    const std::string file = compound_file_of("Workbook", stream);
    // 5000 bytes fill nine 512-byte sectors and 392 bytes of the tenth. The remaining 120 bytes
    // are padding, so cutting 100 loses no stream data.
    EXPECT_EQ(read_compound_stream(file.substr(0, file.size() - 100), "Workbook", 1 << 20).value(), stream);
}

TEST(CompoundFile, DamagedContainersGiveAnErrorInsteadOfALoopOrAReadPastTheEnd) {
    const CompoundLayout layout;
    const std::uint32_t first = CompoundLayout::first_stream_sector;
    const std::string large = compound_file_of("Workbook", numbered_bytes(5000));  // 10 sectors
    const std::string small = compound_file_of("Workbook", numbered_bytes(1000));  // 16 mini units
    struct Case {
        const char* what;
        // Points at one of the two intact files above, which the cases share.
        const std::string* file;
        std::function<void(std::string&)> damage;
        std::string error;
    };
    // In the first case the fourth sector leads back to the second. Entry 100'000 lies outside the
    // FAT itself, while 120 fits a 128-entry FAT sector but names a sector the file lacks. Ending
    // the chain at the third sector leaves 1536 of 5000 bytes. Header offsets 44 and 48 hold the
    // FAT sector count and the first directory sector.
    const Case cases[] =
        {
            {"loop in the FAT", &large, [&](std::string& f) { put_u32(f, layout.fat_entry(first + 3), first + 1); },
             "sector chain loops"},
            {"FAT entry past its table", &large, [&](std::string& f) { put_u32(f, layout.fat_entry(first), 100'000); },
             "sector number past the end of the file"},
            {"FAT entry past the file", &large, [&](std::string& f) { put_u32(f, layout.fat_entry(first), 120); },
             "sector number past the end of the file"},
            {"file cut short", &large, [](std::string& f) { f.resize(f.size() - 2048); },
             "sector number past the end of the file"},
            {"chain shorter than the size", &large,
             [&](std::string& f) { put_u32(f, layout.fat_entry(first + 2), test::end_of_chain); },
             "stream ends before its size"},
            {"directory past the file", &large, [](std::string& f) { put_u32(f, 48, 0x7FFF); },
             "sector number past the end of the file"},
            {"more FAT sectors than the file", &large, [](std::string& f) { put_u32(f, 44, 1000); },
             "compound file lists more FAT sectors than it holds"},
            {"FAT list continues nowhere", &large,
             [](std::string& f) {
        // The added sectors make a count of 110 plausible for the file's size. The header lists
        // only 109 FAT sectors, so the reader has to look for a continuation sector and finds
        // none.
        f.resize(f.size() + 120 * 512, '\0');
        put_u32(f, 44, 110);
             },
             "damaged FAT sector list"},
            {"FAT list continues into itself", &large,
             [&](std::string& f) {
        f.resize(f.size() + 240 * 512, '\0');
        // One more than the header's 109 entries and the 127 of one continuation sector, so the
        // reader must follow that sector's link to the next.
        put_u32(f, 44, 109 + 127 + 1);
        put_u32(f, 68, first);
        // The last of the sector's 128 numbers is the link to the next one; here it names the same
        // sector again.
        put_u32(f, layout.sector_offset(first) + 127 * 4, first);
             },
             "damaged FAT sector list"},
               {"directory tree loops", &large,
                [&](std::string& f) {
        // Offset 68 of a directory entry is its left sibling, so entry 1 becomes its own sibling.
        put_u32(f, layout.directory_entry(1) + 68, 1);
        // Changing the first letter of the name keeps the lookup from matching here, so it has to
        // follow the links.
        f[layout.directory_entry(1)] = 'X';
                },
                "damaged directory"},
        {"directory link past the entries", &large,
         [&](std::string& f) {
        // Offset 72 is the right sibling; 5000 is far beyond the entries present.
        put_u32(f, layout.directory_entry(1) + 72, 5000);
        f[layout.directory_entry(1)] = 'X';
         },
         "damaged directory"},
        {"loop in the mini FAT", &small, [&](std::string& f) { put_u32(f, layout.mini_fat_entry(3), 1); },
         "sector chain loops"},
        {"mini unit past the mini stream", &small, [&](std::string& f) { put_u32(f, layout.mini_fat_entry(0), 100); },
         "sector number past the end of the file"},
        {"unknown version", &large, [](std::string& f) { f[26] = 5; }, "unknown compound file version"},
        };
    for (const Case& c : cases) {
        // Damage is done to a copy, so one case can't affect the next.
        std::string file = *c.file;
        c.damage(file);
        auto stream = read_compound_stream(file, "Workbook", 1 << 20);
        ASSERT_FALSE(stream) << c.what;
        EXPECT_EQ(stream.error().message, c.error) << c.what;
        // Whatever the container error was, the converter reports the same text.
        auto sheets = spreadsheet_to_markdown(file);
        ASSERT_FALSE(sheets) << c.what;
        EXPECT_EQ(sheets.error().text(), "spreadsheet error: Cannot detect file format") << c.what;
    }
}

TEST(CompoundFile, AStreamLargerThanTheCapIsNotRead) {
    const std::string file = compound_file_of("Workbook", numbered_bytes(5000));
    // The cap is one byte below the stream's size, the closest value that must be refused.
    auto stream = read_compound_stream(file, "Workbook", 4999);
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().kind, CompoundFileError::Kind::too_large);
    EXPECT_FALSE(spreadsheet_to_markdown(file, {.part_bytes = 4999}));
}

}  // namespace
}  // namespace kestrova::documents
