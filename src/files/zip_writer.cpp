/*
 * Writes a ZIP archive front to back into a sink, never going back to earlier bytes. Each entry
 * goes out as a local header without checksum or real sizes, then the deflated data, then a
 * descriptor with the true values. offset_ counts the bytes the sink has taken and so gives each
 * header's position; entries_ keeps what finish needs for the central directory, which comes after
 * the last entry. An entry is added to entries_ only once its descriptor is out. When the sink has
 * refused once, nothing more is sent and calls report broken_pipe.
 */
#include "files/zip_writer.hpp"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <limits>
#include <memory>

#include "util/ascii_text.hpp"

namespace kestrova::files {

namespace {

constexpr std::uint32_t u32_max = std::numeric_limits<std::uint32_t>::max();
// Bit 3 says that checksum and sizes follow the data, bit 11 that the name is UTF-8.
constexpr std::uint16_t flag_descriptor = 1u << 3;
constexpr std::uint16_t flag_utf8 = 1u << 11;
constexpr std::uint16_t method_deflate = 8;

// ZIP numbers are little-endian: 0x1234 is written as 34 12.
void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

using util::is_ascii;

// All ones is the mark for "see the ZIP64 field", so a value of exactly u32_max must be treated as
// too large as well.
std::uint32_t clamp32(std::uint64_t v) { return v >= u32_max ? u32_max : static_cast<std::uint32_t>(v); }

// zlib's internal state points back to its z_stream, so this object must stay where it was set up
// and not be copied.
struct Deflater {
    z_stream z{};
    bool ready = false;
    explicit Deflater(int level) {
        // Negative window bits give raw deflate data without the zlib header and trailer, which is
        // the form ZIP stores.
        ready = deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater() {
        if (ready) deflateEnd(&z);
    }
};

}  // namespace

// Date and time in UTC, packed in the DOS format. Seven bits hold the years since 1980, hence the
// limit of 2107; a year outside becomes 1 January 1980, midnight. Seconds are halved to fit five
// bits. 2024-03-15 10:30:20 gives the date 44<<9 | 3<<5 | 15 = 22639 and the time 10<<11 | 30<<5 |
// 10 = 21450.
std::pair<std::uint16_t, std::uint16_t> dos_date_time(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    int year = tm.tm_year + 1900;
    if (year < 1980 || year > 2107) return {static_cast<std::uint16_t>(1 << 5 | 1), 0};
    auto date = static_cast<std::uint16_t>((year - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
    auto time = static_cast<std::uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
    return {date, time};
}

ZipWriter::ZipWriter(Sink sink, std::time_t stamp, int level) : sink_(std::move(sink)), level_(level) {
    auto [date, time] = dos_date_time(stamp);
    dos_date_ = date;
    dos_time_ = time;
}

bool ZipWriter::emit(std::string_view bytes) {
    if (stopped_) return false;
    if (!sink_(bytes)) {
        stopped_ = true;
        return false;
    }
    // Moves on only after the sink has taken the bytes, because the offsets in the directory are
    // read from it.
    offset_ += bytes.size();
    return true;
}

std::error_code ZipWriter::add_file(std::string_view name, int fd, std::uint64_t size_hint, std::uint32_t mode) {
    // Reads from the descriptor's current position to its end and leaves it open. size_hint does
    // not limit the reading; it only decides on the ZIP64 form.
    return add_entry(
        name,
        [fd](char* buf, std::size_t n) -> long {
            for (;;) {
                ssize_t r = ::read(fd, buf, n);
                if (r < 0 && errno == EINTR) continue;
                // A negative errno is how a reader reports failure; add_entry turns it back into
                // an error code. Zero means the end.
                return r < 0 ? -errno : static_cast<long>(r);
            }
        },
        size_hint, mode);
}

std::error_code ZipWriter::add_bytes(std::string_view name, std::string_view bytes) {
    std::size_t pos = 0;
    return add_entry(
        name,
        [&](char* buf, std::size_t n) -> long {
            std::size_t take = std::min(n, bytes.size() - pos);
            std::copy_n(bytes.data() + pos, take, buf);
            pos += take;
            return static_cast<long>(take);
        },
        bytes.size(), 0644);
}

bool ZipWriter::write_header(const Central& entry) {
    std::string head;
    put32(head, 0x04034b50);
    // Version needed to unpack: 4.5 for ZIP64, 2.0 for deflate.
    put16(head, entry.zip64 ? 45 : 20);
    put16(head, static_cast<std::uint16_t>(flag_descriptor | (entry.utf8 ? flag_utf8 : 0)));
    put16(head, method_deflate);
    put16(head, dos_time_);
    put16(head, dos_date_);
    put32(head, 0);
    // In the ZIP64 form these hold the mark, and the extra field below carries two 8-byte sizes,
    // still zero. Its presence tells a reader that the descriptor has 8-byte sizes too.
    put32(head, entry.zip64 ? u32_max : 0);
    put32(head, entry.zip64 ? u32_max : 0);
    put16(head, static_cast<std::uint16_t>(entry.name.size()));
    // 2 bytes of id, 2 of length and 16 of data.
    put16(head, entry.zip64 ? 20 : 0);
    head += entry.name;
    if (entry.zip64) {
        put16(head, 0x0001);
        put16(head, 16);
        put64(head, 0);
        put64(head, 0);
    }
    return emit(head);
}

bool ZipWriter::write_descriptor(const Central& entry) {
    std::string descriptor;
    put32(descriptor, 0x08074b50);
    put32(descriptor, entry.crc);
    // The width must follow the header's choice: 24 bytes in all with ZIP64, 16 without.
    if (entry.zip64) {
        put64(descriptor, entry.compressed);
        put64(descriptor, entry.size);
    } else {
        put32(descriptor, static_cast<std::uint32_t>(entry.compressed));
        put32(descriptor, static_cast<std::uint32_t>(entry.size));
    }
    return emit(descriptor);
}

std::error_code ZipWriter::add_deflated(std::string_view name, std::uint32_t crc, std::uint64_t size,
                                        std::string_view deflated, std::uint32_t mode) {
    // crc and size describe the data before compression, and deflated must be a raw stream such as
    // deflate_whole makes. Both sizes are known here, so the ZIP64 choice needs no margin. offset_
    // is taken before the header is written and so points at it.
    Central entry{
        std::string(name), crc, deflated.size(), size, offset_, mode, size >= u32_max || deflated.size() >= u32_max,
        !is_ascii(name)};
    if (!write_header(entry) || !emit(deflated) || !write_descriptor(entry))
        return std::make_error_code(std::errc::broken_pipe);
    entries_.push_back(std::move(entry));
    return {};
}

std::error_code ZipWriter::add_entry(std::string_view name, const Reader& read, std::uint64_t size_hint,
                                     std::uint32_t mode) {
    // The header goes out before the size is known, so ZIP64 is chosen from half the 32-bit limit
    // on, about 2 GiB. This leaves room for a file that grows while being read. A hint of 1 GiB
    // gives the short form, 3 GiB the long one.
    Central entry{std::string(name), 0, 0, 0, offset_, mode, size_hint >= u32_max / 2, !is_ascii(name)};
    if (!write_header(entry)) return std::make_error_code(std::errc::broken_pipe);

    Deflater d(level_);
    if (!d.ready) return std::make_error_code(std::errc::not_enough_memory);
    auto in = std::make_unique<char[]>(1 << 17);
    auto out = std::make_unique<char[]>(1 << 17);
    std::uint32_t crc = crc32(0, nullptr, 0);
    bool at_end = false;
    while (!at_end) {
        long n = read(in.get(), 1 << 17);
        if (n < 0) return {static_cast<int>(-n), std::system_category()};
        // The empty read still goes through deflate, with Z_FINISH, which flushes what zlib has
        // held back. An empty file takes this path at once and gets a valid empty stream.
        at_end = n == 0;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(in.get()), static_cast<uInt>(n));
        entry.size += static_cast<std::uint64_t>(n);
        d.z.next_in = reinterpret_cast<Bytef*>(in.get());
        d.z.avail_in = static_cast<uInt>(n);
        do {
            d.z.next_out = reinterpret_cast<Bytef*>(out.get());
            d.z.avail_out = 1 << 17;
            int r = deflate(&d.z, at_end ? Z_FINISH : Z_NO_FLUSH);
            // Z_BUF_ERROR is let through: it comes when the last call filled the buffer exactly
            // and nothing is left to write.
            if (r == Z_STREAM_ERROR) return std::make_error_code(std::errc::io_error);
            std::size_t produced = (1 << 17) - d.z.avail_out;
            entry.compressed += produced;
            if (produced > 0 && !emit({out.get(), produced})) return std::make_error_code(std::errc::broken_pipe);
        } while (d.z.avail_out == 0);
    }
    entry.crc = crc;
    // An entry that grew past the 32-bit fields after its header was written cannot be described.
    if (!entry.zip64 && (entry.size >= u32_max || entry.compressed >= u32_max))
        return std::make_error_code(std::errc::file_too_large);
    if (!write_descriptor(entry)) return std::make_error_code(std::errc::broken_pipe);
    entries_.push_back(std::move(entry));
    return {};
}

Deflated deflate_whole(std::string_view bytes, int level) {
    Deflated out;
    out.crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()),
                    static_cast<uInt>(bytes.size()));
    Deflater d(level);
    // deflateBound is the largest size the result can have, so a single call with Z_FINISH is
    // enough; the buffer is cut to the real length afterwards.
    out.data.resize(deflateBound(&d.z, static_cast<uLong>(bytes.size())));
    // zlib may declare next_in without const, but it does not write to the input.
    d.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    d.z.avail_in = static_cast<uInt>(bytes.size());
    d.z.next_out = reinterpret_cast<Bytef*>(out.data.data());
    d.z.avail_out = static_cast<uInt>(out.data.size());
    deflate(&d.z, Z_FINISH);
    out.data.resize(d.z.total_out);
    return out;
}

std::error_code ZipWriter::finish() {
    // Taken before the first record, since emit moves offset_ on.
    std::uint64_t cd_start = offset_;
    for (const auto& e : entries_) {
        // An entry whose header used ZIP64 keeps that form here, even if its sizes turned out
        // small.
        bool big_size = e.zip64 || e.size >= u32_max || e.compressed >= u32_max;
        bool big_offset = e.offset >= u32_max;
        std::string extra;
        // The field holds only the values marked with all ones below, in the order size,
        // compressed, offset. A small entry that starts past 4 GiB gets just the offset, 8 bytes;
        // local_offset in zip_directory.cpp reads by the same rule.
        if (big_size || big_offset) {
            std::string fields;
            if (big_size) {
                put64(fields, e.size);
                put64(fields, e.compressed);
            }
            if (big_offset) put64(fields, e.offset);
            put16(extra, 0x0001);
            put16(extra, static_cast<std::uint16_t>(fields.size()));
            extra += fields;
        }
        std::string rec;
        put32(rec, 0x02014b50);
        put16(rec, 3 << 8 | 45);  // made by: Unix
        put16(rec, big_size || big_offset ? 45 : 20);
        put16(rec, static_cast<std::uint16_t>(flag_descriptor | (e.utf8 ? flag_utf8 : 0)));
        put16(rec, method_deflate);
        put16(rec, dos_time_);
        put16(rec, dos_date_);
        put32(rec, e.crc);
        put32(rec, big_size ? u32_max : static_cast<std::uint32_t>(e.compressed));
        put32(rec, big_size ? u32_max : static_cast<std::uint32_t>(e.size));
        put16(rec, static_cast<std::uint16_t>(e.name.size()));
        put16(rec, static_cast<std::uint16_t>(extra.size()));
        put16(rec, 0);
        put16(rec, 0);
        put16(rec, 0);
        // The upper half holds the Unix mode: the regular file type and the nine permission bits.
        // 0644 becomes 0100644; set-id bits are dropped.
        put32(rec, (0100000u | (e.mode & 0777)) << 16);
        put32(rec, clamp32(e.offset));
        rec += e.name;
        rec += extra;
        if (!emit(rec)) return std::make_error_code(std::errc::broken_pipe);
    }
    std::uint64_t cd_size = offset_ - cd_start;
    std::uint64_t count = entries_.size();
    // 0xFFFF is itself the mark in the 16-bit count, so 65535 entries already need the ZIP64
    // records.
    bool zip64 = count >= 0xFFFF || cd_size >= u32_max || cd_start >= u32_max;
    std::string tail;
    if (zip64) {
        // The tail has not been sent yet and this record comes first in it, so it will start at
        // the current offset.
        std::uint64_t record_offset = offset_;
        put32(tail, 0x06064b50);
        // The record's length without its signature and this field: 56 - 12.
        put64(tail, 44);
        put16(tail, 3 << 8 | 45);
        put16(tail, 45);
        put32(tail, 0);
        put32(tail, 0);
        put64(tail, count);
        put64(tail, count);
        put64(tail, cd_size);
        put64(tail, cd_start);
        // The locator, 20 bytes right before the end record, which is where readers look for it.
        put32(tail, 0x07064b50);
        put32(tail, 0);
        put64(tail, record_offset);
        put32(tail, 1);
    }
    put32(tail, 0x06054b50);
    put16(tail, 0);
    put16(tail, 0);
    put16(tail, zip64 ? 0xFFFF : static_cast<std::uint16_t>(count));
    put16(tail, zip64 ? 0xFFFF : static_cast<std::uint16_t>(count));
    put32(tail, clamp32(cd_size));
    put32(tail, clamp32(cd_start));
    put16(tail, 0);
    if (!emit(tail)) return std::make_error_code(std::errc::broken_pipe);
    return {};
}

}  // namespace kestrova::files
