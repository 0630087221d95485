#pragma once

// XLS workbooks made in memory for the spreadsheet tests: BIFF records, a
// workbook stream of sheets, and the compound file around one stream, laid out
// at fixed places so a test can damage it on purpose.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova::test {

inline std::string le16(std::uint16_t value) { return std::string(reinterpret_cast<const char*>(&value), 2); }
inline std::string le32(std::uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), 4); }
inline std::string le64(double value) { return std::string(reinterpret_cast<const char*>(&value), 8); }

inline void put_u32(std::string& bytes, std::size_t at, std::uint32_t value) { std::memcpy(&bytes[at], &value, 4); }

inline std::string biff_record(std::uint16_t type, std::string_view payload) {
    return le16(type) + le16(static_cast<std::uint16_t>(payload.size())) + std::string(payload);
}

// Row, column and format of a cell record.
inline std::string biff_cell(std::uint16_t row, std::uint16_t column) { return le16(row) + le16(column) + le16(0); }

inline constexpr std::uint16_t biff8 = 0x0600;
inline constexpr std::uint16_t biff5 = 0x0500;

inline std::string biff_bof(std::uint16_t version, std::uint16_t kind) {
    return biff_record(0x0809, le16(version) + le16(kind) + std::string(version == biff8 ? 12 : 4, '\0'));
}

struct BiffSheet {
    std::string name;  // BIFF8: Latin-1 names only; BIFF5: bytes in the code page
    std::string records;
    std::uint16_t kind = 0x10;  // a worksheet; 0x20 a chart sheet
};

// The workbook stream: the globals (BOF, `globals`, one sheet entry per
// sheet, EOF), then each sheet's substream.
inline std::string biff_workbook(const std::vector<BiffSheet>& sheets, std::string_view globals = "",
                                 std::uint16_t version = biff8) {
    auto entry = [&](const BiffSheet& sheet, std::uint32_t offset) {
        std::string name = std::string(1, static_cast<char>(sheet.name.size()));
        if (version == biff8) name += '\0';
        return biff_record(0x0085, le32(offset) + le16(0) + name + sheet.name);
    };
    std::size_t globals_size = biff_bof(version, 5).size() + globals.size() + 4;
    for (const BiffSheet& sheet : sheets) globals_size += entry(sheet, 0).size();
    std::string out = biff_bof(version, 5) + std::string(globals);
    std::string substreams;
    for (const BiffSheet& sheet : sheets) {
        out += entry(sheet, static_cast<std::uint32_t>(globals_size + substreams.size()));
        substreams += biff_bof(version, sheet.kind) + sheet.records + biff_record(0x000A, "");
    }
    return out + biff_record(0x000A, "") + substreams;
}

// Where the parts of a compound file made by compound_file_of lie.
struct CompoundLayout {
    std::uint32_t sector_size = 512;

    std::size_t sector_offset(std::uint32_t sector) const { return (std::size_t{sector} + 1) * sector_size; }
    std::size_t fat_entry(std::uint32_t index) const { return sector_offset(fat_sector) + index * 4; }
    std::size_t directory_entry(std::uint32_t index) const { return sector_offset(directory_sector) + index * 128; }
    std::size_t mini_fat_entry(std::uint32_t index) const { return sector_offset(mini_fat_sector) + index * 4; }

    static constexpr std::uint32_t fat_sector = 0;
    static constexpr std::uint32_t directory_sector = 1;
    // A stream of 4096 bytes or more: its sectors from here on, in order.
    static constexpr std::uint32_t first_stream_sector = 2;
    // A smaller stream: the mini FAT, then the mini stream's sectors, the
    // stream from its first 64-byte unit on.
    static constexpr std::uint32_t mini_fat_sector = 2;
    static constexpr std::uint32_t first_mini_stream_sector = 3;
};

inline constexpr std::uint32_t end_of_chain = 0xFFFFFFFE;

// A compound file (version 3 with 512-byte sectors, or 4 with 4096) that
// holds one stream in its root storage. Streams up to 126 sectors.
inline std::string compound_file_of(std::string_view name, std::string_view stream, std::uint32_t sector_size = 512) {
    const CompoundLayout layout{sector_size};
    const bool mini = stream.size() < 4096;
    const std::uint32_t unit = mini ? 64 : sector_size;
    const auto units = static_cast<std::uint32_t>((stream.size() + unit - 1) / unit);
    const std::uint32_t first_sector = mini ? layout.first_mini_stream_sector : layout.first_stream_sector;
    const auto sectors = static_cast<std::uint32_t>((units * unit + sector_size - 1) / sector_size);

    // A table of free entries but one chain of `count` from `first`.
    auto chain = [](std::uint32_t first, std::uint32_t count, std::uint32_t entries) {
        std::vector<std::uint32_t> table(entries, 0xFFFFFFFF);
        for (std::uint32_t i = 0; i < count; ++i) table[first + i] = i + 1 == count ? end_of_chain : first + i + 1;
        std::string out;
        for (std::uint32_t value : table) out += le32(value);
        return out;
    };
    // FAT: the FAT sector itself, the directory, the mini FAT when there is one, then the data.
    std::string fat = chain(first_sector, sectors, sector_size / 4);
    put_u32(fat, 0, 0xFFFFFFFD);
    put_u32(fat, 4, end_of_chain);
    if (mini) put_u32(fat, 8, end_of_chain);

    auto entry = [](std::string_view entry_name, std::uint8_t type, std::uint32_t child, std::uint32_t start,
                    std::uint64_t size) {
        std::string out;
        for (char c : entry_name) out += le16(static_cast<unsigned char>(c));
        out += le16(0);
        out.resize(64, '\0');
        out += le16(static_cast<std::uint16_t>((entry_name.size() + 1) * 2));
        out += static_cast<char>(type);
        out += '\1';
        out += le32(0xFFFFFFFF) + le32(0xFFFFFFFF) + le32(child) + std::string(36, '\0') + le32(start);
        out += std::string(reinterpret_cast<const char*>(&size), 8);
        return out;
    };
    std::string directory = mini ? entry("Root Entry", 5, 1, first_sector, std::uint64_t{units} * 64) +
                                       entry(name, 2, 0xFFFFFFFF, 0, stream.size())
                                 : entry("Root Entry", 5, 1, end_of_chain, 0) +
                                       entry(name, 2, 0xFFFFFFFF, first_sector, stream.size());
    directory.resize(sector_size, '\0');

    std::string header = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + std::string(16, '\0');
    header += le16(0x3E) + le16(sector_size == 512 ? 3 : 4) + le16(0xFFFE) + le16(sector_size == 512 ? 9 : 12) +
              le16(6) + std::string(6, '\0');
    header += le32(0) + le32(1) + le32(layout.directory_sector) + le32(0) + le32(4096);
    header += mini ? le32(layout.mini_fat_sector) + le32(1) : le32(end_of_chain) + le32(0);
    header += le32(end_of_chain) + le32(0) + le32(layout.fat_sector);
    while (header.size() < 512) header += le32(0xFFFFFFFF);
    header.resize(sector_size, '\0');

    std::string data(stream);
    data.resize(std::size_t{sectors} * sector_size, '\0');
    std::string file = header + fat + directory;
    if (mini) file += chain(0, units, sector_size / 4);
    return file + data;
}

}  // namespace kestrova::test
