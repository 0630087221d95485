/*
 * Finds one named stream in a compound file held in memory and returns a copy of its bytes.
 * Opening a Container reads the sector size and the FAT's location from the header, loads the FAT,
 * and then uses it to gather the directory through read_chain. A lookup walks the directory tree
 * from the root entry, and the start and size found there lead back to read_chain, over file
 * sectors or over the small units of the mini stream. The order is fixed, because each step reads
 * what the one before it stored.
 */
#include "documents/compound_file.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <vector>

namespace kestrova::documents {
namespace {

constexpr std::uint32_t end_of_chain = 0xFFFFFFFE;
// Stands in a left, right or child link of the directory tree where there is no further entry.
constexpr std::uint32_t no_entry = 0xFFFFFFFF;
constexpr std::size_t header_size = 512;
constexpr std::size_t header_fat_entries = 109;
constexpr std::size_t directory_entry_size = 128;
constexpr std::uint32_t mini_sector_size = 64;
// Streams below this size live in the mini stream.
constexpr std::uint64_t mini_stream_cutoff = 4096;

enum EntryType : std::uint8_t { stream_entry = 2, root_entry = 5 };

// Goes through memcpy because a field may sit at an unaligned address. Neither this nor the two
// wider readers checks bounds: the caller must know that the bytes exist.
std::uint16_t u16_at(std::string_view bytes, std::size_t at) {
    std::uint16_t value;
    std::memcpy(&value, bytes.data() + at, sizeof value);  // little-endian like the format
    return value;
}

std::uint32_t u32_at(std::string_view bytes, std::size_t at) {
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

std::uint64_t u64_at(std::string_view bytes, std::size_t at) {
    std::uint64_t value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

std::unexpected<CompoundFileError> damaged(std::string message) {
    return std::unexpected(CompoundFileError{CompoundFileError::Kind::damaged, std::move(message)});
}

// A little-endian table of sector numbers (the FAT or the mini FAT).
std::vector<std::uint32_t> sector_table(std::string_view bytes) {
    std::vector<std::uint32_t> table(bytes.size() / 4);
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = u32_at(bytes, i * 4);
    return table;
}

// A view of one record in the Container's directory bytes, not a copy, so it must not outlive
// them. The fixed offsets below need a full 128-byte record.
struct DirectoryEntry {
    std::string_view raw;

    std::uint8_t type() const { return static_cast<std::uint8_t>(raw[66]); }
    std::uint32_t left() const { return u32_at(raw, 68); }
    std::uint32_t right() const { return u32_at(raw, 72); }
    std::uint32_t child() const { return u32_at(raw, 76); }
    std::uint32_t start() const { return u32_at(raw, 116); }
    // Files with 512-byte sectors may leave garbage in the high half.
    std::uint64_t size(bool wide_sizes) const { return wide_sizes ? u64_at(raw, 120) : u32_at(raw, 120); }

    // The length field counts bytes of UTF-16 including the closing null, so "Book" must show (4 +
    // 1) * 2 = 10. Names of another length are turned away before any character is compared, and a
    // unit above 0x7F never matches.
    bool named(std::string_view name) const {
        const std::uint16_t bytes = u16_at(raw, 64);
        if (bytes != (name.size() + 1) * 2) return false;
        for (std::size_t i = 0; i < name.size(); ++i) {
            const std::uint16_t unit = u16_at(raw, i * 2);
            if (unit > 0x7F || std::tolower(unit) != std::tolower(static_cast<unsigned char>(name[i]))) return false;
        }
        return true;
    }
};

class Container {
public:
    explicit Container(std::string_view file) : file_(file) {}

    // Must succeed before stream() is called, since it fills the sector size, the FAT and the
    // directory that a lookup depends on.
    std::expected<void, CompoundFileError> open() {
        if (file_.size() < header_size || !file_.starts_with(compound_file_signature)) {
            return damaged("not a compound file");
        }
        const std::uint16_t major = u16_at(file_, 26);
        const std::uint16_t sector_shift = u16_at(file_, 30);
        // Only two pairs are accepted: version 3 with shift 9 (512-byte sectors) and version 4
        // with shift 12 (4096-byte sectors).
        if (u16_at(file_, 28) != 0xFFFE || !((major == 3 && sector_shift == 9) || (major == 4 && sector_shift == 12))) {
            return damaged("unknown compound file version");
        }
        sector_size_ = 1u << sector_shift;
        wide_sizes_ = major == 4;
        // The header takes up one whole sector and is not counted. The rest is rounded up so that
        // a cut-off last sector still counts: 1124 bytes with 512-byte sectors give (1124 - 512 +
        // 511) / 512 = 2. The first case keeps the unsigned subtraction from wrapping.
        sector_count_ = file_.size() <= sector_size_ ? 0
                                                     : (file_.size() - sector_size_ + sector_size_ - 1) / sector_size_;
        if (auto fat = load_fat(); !fat) return fat;

        // The directory is read without a known size, so its chain must end with end_of_chain.
        auto directory = read_chain(Chain::regular, u32_at(file_, 48), std::nullopt);
        if (!directory) return std::unexpected(directory.error());
        directory_ = std::move(*directory);
        // The size test comes first because type() reads byte 66 of the record.
        if (directory_.size() < directory_entry_size || entry(0).type() != root_entry) {
            return damaged("compound file has no root entry");
        }
        return {};
    }

    // The declared size is compared with `cap` before any of the stream's data is gathered, so an
    // oversized stream costs no memory.
    std::expected<std::string, CompoundFileError> stream(std::string_view name, std::uint64_t cap) {
        auto found = root_child_named(name);
        if (!found) return std::unexpected(found.error());
        const DirectoryEntry stream = entry(*found);
        const std::uint64_t size = stream.size(wide_sizes_);
        if (size > cap) {
            return std::unexpected(CompoundFileError{
                CompoundFileError::Kind::too_large,
                "stream '" + std::string(name) + "' is larger than " + std::to_string(cap) + " bytes"});
        }
        // A stream of exactly 4096 bytes uses file sectors, one of 4095 the mini stream. A size of
        // 0 also takes the mini path and gives an empty string without its start being looked at.
        if (size >= mini_stream_cutoff) return read_chain(Chain::regular, stream.start(), size);
        if (auto loaded = load_mini_stream(); !loaded) return std::unexpected(loaded.error());
        return read_chain(Chain::mini, stream.start(), size);
    }

private:
    // Sectors of the file, or the small units inside the mini stream.
    enum class Chain { regular, mini };

    std::expected<void, CompoundFileError> load_fat() {
        const std::uint32_t fat_sectors = u32_at(file_, 44);
        // Bounds the list built below by the size of the file, whatever count the header claims.
        if (fat_sectors > sector_count_) return damaged("compound file lists more FAT sectors than it holds");
        std::vector<std::uint32_t> locations;
        for (std::size_t i = 0; i < header_fat_entries && locations.size() < fat_sectors; ++i) {
            locations.push_back(u32_at(file_, 76 + i * 4));
        }
        // The rest of the list continues in its own chain of sectors, each
        // ending with the number of the next.
        std::uint32_t next = u32_at(file_, 68);
        // The last number of a list sector is the link to the next one, so a 512-byte sector
        // carries 512 / 4 - 1 = 127 locations.
        const std::size_t per_sector = sector_size_ / 4 - 1;
        std::vector<bool> seen(sector_count_);
        while (locations.size() < fat_sectors) {
            if (next >= sector_count_ || seen[next]) return damaged("damaged FAT sector list");
            seen[next] = true;
            const std::string_view list = sector(next);
            for (std::size_t i = 0; i < per_sector && locations.size() < fat_sectors; ++i) {
                locations.push_back(u32_at(list, i * 4));
            }
            next = u32_at(list, per_sector * 4);
        }
        std::string table;
        // The sectors are joined in list order because position i in the finished table holds the
        // successor of sector i.
        for (std::uint32_t location : locations) {
            if (location >= sector_count_) return damaged("FAT sector number past the end of the file");
            table += sector(location);
        }
        fat_ = sector_table(table);
        return {};
    }

    // The mini stream's bytes are the root entry's own stream, kept in ordinary sectors, while the
    // table that links its units has a separate chain starting at the number in header byte 60.
    // Both are read at the first need and kept for later lookups.
    std::expected<void, CompoundFileError> load_mini_stream() {
        if (mini_loaded_) return {};
        auto table = read_chain(Chain::regular, u32_at(file_, 60), std::nullopt);
        if (!table) return std::unexpected(table.error());
        const DirectoryEntry root = entry(0);
        auto mini_stream = read_chain(Chain::regular, root.start(), root.size(wide_sizes_));
        if (!mini_stream) return std::unexpected(mini_stream.error());
        // The members change only after both reads have succeeded, so a failure leaves nothing
        // half loaded.
        mini_fat_ = sector_table(*table);
        mini_stream_ = std::move(*mini_stream);
        mini_loaded_ = true;
        return {};
    }

    // The stream of the units chained from `first` in the chain's table: `size` bytes,
    // or up to the end of the chain when no size is known. A unit met twice
    // or a number outside the table fails.
    std::expected<std::string, CompoundFileError> read_chain(Chain chain, std::uint32_t first,
                                                             std::optional<std::uint64_t> size) const {
        const std::vector<std::uint32_t>& table = chain == Chain::regular ? fat_ : mini_fat_;
        std::string out;
        // One flag per table entry limits the walk to the length of the table, even when links
        // form a circle.
        std::vector<bool> seen(table.size());
        std::uint32_t at = first;
        // With a known size the walk stops as soon as enough bytes are there, and the link after
        // the last unit is not followed.
        while (!size || out.size() < *size) {
            if (at == end_of_chain) {
                if (!size) return out;
                return damaged("stream ends before its size");
            }
            if (at >= table.size()) return damaged("sector number past the end of the file");
            if (seen[at]) return damaged("sector chain loops");
            seen[at] = true;
            const std::string_view bytes = unit(chain, at);
            if (bytes.empty()) return damaged("sector number past the end of the file");
            out += bytes;
            at = table[at];
        }
        // This can only shorten: a stream of 100 bytes in 64-byte units has gathered 128 by now
        // and loses the last 28.
        out.resize(*size);
        return out;
    }

    // An empty result means that the number lies past the data, which read_chain turns into an
    // error. The offset is tested first because substr throws when it starts beyond the end.
    std::string_view unit(Chain chain, std::uint32_t at) const {
        if (chain == Chain::regular) return at < sector_count_ ? sector(at) : std::string_view();
        const std::uint64_t offset = std::uint64_t{at} * mini_sector_size;
        if (offset >= mini_stream_.size()) return {};
        return std::string_view(mini_stream_).substr(offset, mini_sector_size);
    }

    // The last sector of a file may be cut short; what is missing reads as nothing.
    std::string_view sector(std::uint32_t at) const {
        // The + 1 steps over the header, so sector 0 starts at byte 512 when sectors have 512
        // bytes. The product is taken in 64 bits because a 32-bit one could wrap. Callers check
        // `at` against sector_count_ first.
        return file_.substr((std::uint64_t{at} + 1) * sector_size_, sector_size_);
    }

    DirectoryEntry entry(std::uint32_t id) const {
        return {std::string_view(directory_).substr(std::uint64_t{id} * directory_entry_size, directory_entry_size)};
    }

    // Entries of a storage form a tree through their left and right links.
    std::expected<std::uint32_t, CompoundFileError> root_child_named(std::string_view name) const {
        const std::size_t entries = directory_.size() / directory_entry_size;
        std::vector<bool> seen(entries);
        std::vector<std::uint32_t> pending{entry(0).child()};
        while (!pending.empty()) {
            const std::uint32_t id = pending.back();
            pending.pop_back();
            if (id == no_entry) continue;
            // An entry reached twice means that the links do not form a tree.
            if (id >= entries || seen[id]) return damaged("damaged directory");
            seen[id] = true;
            const DirectoryEntry candidate = entry(id);
            if (candidate.type() == stream_entry && candidate.named(name)) return id;
            pending.push_back(candidate.left());
            pending.push_back(candidate.right());
        }
        return std::unexpected(
            CompoundFileError{CompoundFileError::Kind::not_found, "no stream '" + std::string(name) + "'"});
    }

    // The caller's bytes, which must stay alive as long as the Container does.
    std::string_view file_;
    std::uint32_t sector_size_ = 512;
    bool wide_sizes_ = false;
    // Sectors after the header, a cut-off last one included; valid sector numbers are below this.
    std::uint64_t sector_count_ = 0;
    std::vector<std::uint32_t> fat_;
    std::string directory_;
    bool mini_loaded_ = false;
    std::vector<std::uint32_t> mini_fat_;
    std::string mini_stream_;
};

}  // namespace

// The Container lasts for one call, so reading two streams parses the header, FAT and directory
// twice.
std::expected<std::string, CompoundFileError> read_compound_stream(std::string_view file, std::string_view name,
                                                                   std::uint64_t cap) {
    Container container(file);
    if (auto opened = container.open(); !opened) return std::unexpected(opened.error());
    return container.stream(name, cap);
}

}  // namespace kestrova::documents
