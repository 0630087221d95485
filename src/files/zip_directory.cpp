/*
 * Parses the central directory of a ZIP file directly, to get at the raw entry names.
 * central_directory finds the directory from the records at the end of the file,
 * stored_entry_names reads it in one piece and walks its records, and the names are then put in
 * order of local header offset. Failing to find or read the directory gives an empty list instead
 * of an error. with_stored_separators uses one such name to correct the matching name from the
 * reader.
 */
#include "files/zip_directory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "platform/fd.hpp"

namespace kestrova::files::upload {

namespace {

// Sizes of the fixed parts of the records. The archive comment has a 16-bit length, so the end
// record starts at most 22 + 65535 bytes before the end of the file.
constexpr std::size_t eocd_bytes = 22;
constexpr std::size_t zip64_locator_bytes = 20;
constexpr std::size_t zip64_eocd_bytes = 56;
constexpr std::size_t central_header_bytes = 46;
constexpr std::size_t max_comment_bytes = 0xFFFF;
// A larger directory (about a million entries) is not read; the reader's names are used then.
constexpr std::uint64_t max_directory_bytes = 64u << 20;

// Little-endian: the bytes 34 12 (hex) give 0x1234. The caller makes sure that at + width lies
// inside bytes; the cast keeps bytes above 0x7F from being sign-extended.
std::uint64_t le(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Returns exactly count bytes or nothing; a file that ends early counts as a failure.
std::optional<std::string> read_at(int fd, std::uint64_t offset, std::uint64_t count) {
    std::string bytes(static_cast<std::size_t>(count), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

// Where the central directory lies: [start, end).
struct Span {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

std::optional<Span> central_directory(int fd, std::uint64_t file_size) {
    // The window also covers the ZIP64 locator, which stands right before the end record.
    auto tail_size = std::min<std::uint64_t>(file_size, eocd_bytes + max_comment_bytes + zip64_locator_bytes);
    auto tail = read_at(fd, file_size - tail_size, tail_size);
    if (!tail || tail->size() < eocd_bytes) return std::nullopt;
    // The last end record counts (a stored archive inside the archive may hold another).
    auto at = tail->rfind(std::string_view("PK\x05\x06", 4), tail->size() - eocd_bytes);
    // The search started 22 bytes before the end of the tail, so a match has room for the whole
    // fixed record.
    if (at == std::string::npos) return std::nullopt;
    Span span{0, file_size - tail_size + at};
    std::uint64_t size = le(*tail, at + 12, 4);
    // With a locator, the size comes from the ZIP64 end record as 8 bytes, and the directory ends
    // where that record starts, not at the ordinary end record.
    if (at >= zip64_locator_bytes && tail->compare(at - zip64_locator_bytes, 4, "PK\x06\x07") == 0) {
        std::uint64_t record_at = le(*tail, at - zip64_locator_bytes + 8, 8);
        auto record = record_at < file_size ? read_at(fd, record_at, zip64_eocd_bytes) : std::nullopt;
        if (!record || record->compare(0, 4, "PK\x06\x06") != 0) return std::nullopt;
        size = le(*record, 40, 8);
        span.end = record_at;
    }
    // Measured back from its end, so that bytes put before the archive do not matter.
    if (size > span.end) return std::nullopt;
    // With an end at 1000 and a size of 200, the directory starts at 800.
    span.start = span.end - size;
    return span;
}

struct Stored {
    std::uint64_t offset;
    std::string name;
};

// The local header offset of a central record, from its ZIP64 field when the record says so.
std::uint64_t local_offset(std::string_view record, std::string_view extra) {
    std::uint64_t offset = le(record, 42, 4);
    if (offset != 0xFFFFFFFF) return offset;
    // Each extra field is a 2-byte id, a 2-byte size and that many bytes of data; one that runs
    // past the end stops the walk.
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        auto id = le(extra, at, 2);
        auto size = le(extra, at + 2, 2);
        if (at + 4 + size > extra.size()) break;
        if (id == 0x0001) {
            // The ZIP64 field holds only the values whose 32-bit place is all ones, in a fixed
            // order. If both sizes are there, the offset starts 16 bytes into the data; if neither
            // is, at its beginning.
            std::size_t field = at + 4;
            if (le(record, 24, 4) == 0xFFFFFFFF) field += 8;  // uncompressed size
            if (le(record, 20, 4) == 0xFFFFFFFF) field += 8;  // compressed size
            if (field + 8 <= at + 4 + size) return le(extra, field, 8);
            break;
        }
        at += 4 + size;
    }
    return offset;
}

}  // namespace

std::vector<std::string> stored_entry_names(const std::filesystem::path& archive) {
    platform::Fd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return {};
    auto span = central_directory(fd.get(), static_cast<std::uint64_t>(st.st_size));
    // The size is checked before read_at allocates that much memory.
    if (!span || span->end - span->start > max_directory_bytes) return {};
    auto directory = read_at(fd.get(), span->start, span->end - span->start);
    if (!directory) return {};

    std::vector<Stored> entries;
    std::string_view rest = *directory;
    while (rest.size() >= central_header_bytes && rest.starts_with(std::string_view("PK\x01\x02", 4))) {
        auto name_size = le(rest, 28, 2), extra_size = le(rest, 30, 2), comment_size = le(rest, 32, 2);
        auto record_size = central_header_bytes + name_size + extra_size + comment_size;
        // A record cut short ends the walk; the names read so far are kept.
        if (record_size > rest.size()) break;
        auto extra = rest.substr(central_header_bytes + name_size, extra_size);
        entries.push_back({local_offset(rest, extra), std::string(rest.substr(central_header_bytes, name_size))});
        rest.remove_prefix(record_size);
    }
    auto earlier = [](const Stored& a, const Stored& b) { return a.offset < b.offset; };
    auto same_place = [](const Stored& a, const Stored& b) { return a.offset == b.offset; };
    // Stable, so that among records with the same offset the one listed first stays first and is
    // the one unique keeps.
    std::stable_sort(entries.begin(), entries.end(), earlier);
    auto last = std::unique(entries.begin(), entries.end(), same_place);
    std::vector<std::string> names;
    for (auto it = entries.begin(); it != last; ++it) names.push_back(std::move(it->name));
    return names;
}

std::string with_stored_separators(std::string decoded, std::string_view stored) {
    auto is_separator = [](char c) { return c == '/' || c == '\\'; };
    // Bytes outside ASCII are left out, as the reader may have decoded them to other bytes.
    // "top/a.txt" and "top\a.txt" both give "top/a.txt".
    auto ascii_skeleton = [&](std::string_view name) {
        std::string out;
        for (char c : name)
            if (static_cast<unsigned char>(c) < 0x80) out.push_back(is_separator(c) ? '/' : c);
        return out;
    };
    if (ascii_skeleton(decoded) != ascii_skeleton(stored)) return decoded;
    auto next = stored.begin();
    for (char& c : decoded) {
        if (!is_separator(c)) continue;
        // Equal skeletons hold equally many separators, so each one in decoded finds its partner
        // before stored ends.
        next = std::find_if(next, stored.end(), is_separator);
        c = *next++;
    }
    return decoded;
}

}  // namespace kestrova::files::upload
