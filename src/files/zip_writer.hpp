#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// A ZIP archive written front to back into a sink, so it can be sent while it
// is made: each entry's sizes and CRC-32 follow its data in a data descriptor,
// and ZIP64 records are added where sizes, offsets or the entry count need
// them. Entries are deflated (zlib); names are UTF-8, flagged as such when not
// plain ASCII. Every entry carries one time stamp, in the format's date and
// time fields (2-second steps, UTC).
namespace kestrova::files {

class ZipWriter {
public:
    // Takes each piece of the archive; false stops the writer (the reader went away).
    using Sink = std::function<bool(std::string_view)>;

    ZipWriter(Sink sink, std::time_t stamp, int level = 6);
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // One file entry with everything `fd` reads until its end. `size_hint` is
    // the expected length (it decides whether the entry needs ZIP64 fields).
    std::error_code add_file(std::string_view name, int fd, std::uint64_t size_hint, std::uint32_t mode = 0644);
    // One file entry with the given bytes.
    std::error_code add_bytes(std::string_view name, std::string_view bytes);
    // One file entry whose raw deflate stream was made elsewhere (deflate_whole).
    std::error_code add_deflated(std::string_view name, std::uint32_t crc, std::uint64_t size,
                                 std::string_view deflated, std::uint32_t mode = 0644);
    // The central directory; the archive is complete afterwards.
    std::error_code finish();

    std::uint64_t bytes_written() const { return offset_; }

private:
    struct Central {
        std::string name;
        std::uint32_t crc = 0;
        std::uint64_t compressed = 0;
        std::uint64_t size = 0;
        std::uint64_t offset = 0;
        std::uint32_t mode = 0;
        bool zip64 = false;
        bool utf8 = false;
    };

    using Reader = std::function<long(char*, std::size_t)>;
    std::error_code add_entry(std::string_view name, const Reader& read, std::uint64_t size_hint, std::uint32_t mode);
    bool write_header(const Central& entry);
    bool write_descriptor(const Central& entry);
    bool emit(std::string_view bytes);

    Sink sink_;
    int level_;
    std::uint16_t dos_time_ = 0;
    std::uint16_t dos_date_ = 0;
    std::uint64_t offset_ = 0;
    bool stopped_ = false;
    std::vector<Central> entries_;
};

// The raw deflate stream of `bytes` and their CRC-32, for add_deflated.
struct Deflated {
    std::uint32_t crc = 0;
    std::string data;
};
Deflated deflate_whole(std::string_view bytes, int level = 6);

// The format's date and time fields of a UTC time (1980-01-01 00:00 outside 1980..2107).
std::pair<std::uint16_t, std::uint16_t> dos_date_time(std::time_t t);

}  // namespace kestrova::files
